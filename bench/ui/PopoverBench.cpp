// What opening the popover costs: the view model's whole view for one change, and loading the
// real QML offscreen up to its first rendered frame (the target is under 100 ms).

#include "ui/PopoverModel.h"
#include "ui/PopoverViewModel.h"

#include "platform/fake/LoginItem.h"
#include "platform/fake/UserDefaults.h"
#include "runtime/VirtualLoop.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickView>

#include <benchmark/benchmark.h>

namespace dialgrove {
namespace {

struct PopoverFixture {
  runtime::VirtualLoop loop;
  platform::fake::UserDefaults defaults;
  platform::fake::LoginItem loginItem;
  ui::PopoverModel model{loop, defaults, loginItem, {}};

  PopoverFixture() {
    ui::PopoverInputs in;
    in.connectionState = PuckConnectionState::connected();
    in.deviceInfo = PuckDeviceInfo{"0.4.2", true, 1, "studio", "ota_0", "ZTX-BATV2"};
    in.hasControlService = true;
    in.fc2Status = FC2SyncStatus::synced();
    model.update(in);
  }
};

void popoverView(benchmark::State &state) {
  PopoverFixture f;
  for (auto _ : state)
    benchmark::DoNotOptimize(f.model.view());
}
BENCHMARK(popoverView);

QGuiApplication &application() {
  // Kept to the end of the process: the benchmark library's main has no place to end it.
  static QGuiApplication *app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QQuickStyle::setStyle("Fusion");
    static int argc = 1;
    static char name[] = "dialgrove_ui_bench";
    static char *argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

void popoverOpen(benchmark::State &state) {
  application();
  PopoverFixture f;
  ui::PopoverViewModel viewModel(f.model);
  const QVariantMap icons{{"logo", ""}, {"puck", ""}};
  for (auto _ : state) {
    QQuickView view;
    view.rootContext()->setContextProperty("vm", &viewModel);
    view.rootContext()->setContextProperty("icons", icons);
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    view.setSource(QUrl("qrc:/qml/Popover.qml"));
    view.show();
    benchmark::DoNotOptimize(view.grabWindow());
  }
}
BENCHMARK(popoverOpen)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace dialgrove
