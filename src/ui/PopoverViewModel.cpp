#include "ui/PopoverViewModel.h"

#include "core/Model.h"
#include "core/PuckOTAMode.h"

#include <QJsonDocument>

namespace dialgrove::ui {

PopoverViewModel::PopoverViewModel(PopoverModel &model, QObject *parent)
    : QObject(parent), model_(model) {
  subscription_ = model_.changed.connect([this] { renew(); });
  renew();
}

void PopoverViewModel::renew() {
  // The JSON text is the one conversion both sides agree on (null, nested maps and lists).
  const auto text = model_.view().dump();
  view_ = QJsonDocument::fromJson(QByteArray::fromStdString(text)).toVariant().toMap();
  Q_EMIT viewChanged();
}

void PopoverViewModel::selectAdoptModel(int index) {
  if (auto model = modelFromRawValue(index))
    model_.selectAdoptModel(*model);
}

void PopoverViewModel::selectOverrideModel(int index) {
  if (auto model = modelFromRawValue(index))
    model_.selectOverrideModel(*model);
}

void PopoverViewModel::selectOTAMode(int index) {
  if (index >= 0 && static_cast<std::size_t>(index) < allPuckOTAModes.size())
    model_.selectOTAMode(allPuckOTAModes[static_cast<std::size_t>(index)]);
}

} // namespace dialgrove::ui
