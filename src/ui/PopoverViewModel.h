#pragma once
// The popover's view model as QML sees it: `view` is PopoverModel::view() as a map (converted
// value by value, no text in between), renewed on every change of the model; the invokable
// methods are the popover's buttons and fields. Holds no state of its own. Main thread only; the
// model must outlive it.

#include "ui/PopoverModel.h"

#include <QObject>
#include <QVariantMap>

namespace dialgrove::ui {

class PopoverViewModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)

public:
  explicit PopoverViewModel(PopoverModel &model, QObject *parent = nullptr);

  QVariantMap view() const { return view_; }
  PopoverModel &model() { return model_; }

  Q_INVOKABLE void refresh() { model_.refresh(); }
  Q_INVOKABLE void adopt() { model_.adopt(); }
  Q_INVOKABLE void selectAdoptModel(int index);
  Q_INVOKABLE void selectOverrideModel(int index);
  Q_INVOKABLE void installUpdate() { model_.installUpdate(); }
  Q_INVOKABLE void unadopt() { model_.unadopt(); }
  Q_INVOKABLE void toggleOTAPanel() { model_.toggleOTAPanel(); }
  Q_INVOKABLE void openOTAPanel() { model_.openOTAPanel(); }
  Q_INVOKABLE void closeOTAPanel() { model_.closeOTAPanel(); }
  Q_INVOKABLE void pair() { model_.pair(); }
  Q_INVOKABLE void setLaunchAtLogin(bool enabled) { model_.setLaunchAtLogin(enabled); }
  Q_INVOKABLE void quit() { model_.quit(); }
  Q_INVOKABLE void setSSID(const QString &text) { model_.setSSID(text.toStdString()); }
  Q_INVOKABLE void setPassword(const QString &text) { model_.setPassword(text.toStdString()); }
  Q_INVOKABLE void focusSSID() { model_.focusField(WiFiField::ssid); }
  Q_INVOKABLE void focusPassword() { model_.focusField(WiFiField::password); }
  Q_INVOKABLE void ssidReturnPressed() { model_.ssidReturnPressed(); }
  Q_INVOKABLE void useMacWiFi() { model_.detectMacWiFi(true); }
  Q_INVOKABLE void useSuggestion() { model_.useSuggestion(); }
  Q_INVOKABLE void saveAndConnectWiFi() { model_.saveAndConnectWiFi(); }
  Q_INVOKABLE void forgetWiFi() { model_.forgetWiFi(); }
  Q_INVOKABLE void selectOTAMode(int index);
  Q_INVOKABLE void checkForUpdates() { model_.checkForUpdates(); }
  Q_INVOKABLE void setShowLegacyHTTPOTA(bool shown) { model_.setShowLegacyHTTPOTA(shown); }
  Q_INVOKABLE void triggerOTAMode() { model_.triggerOTAMode(); }
  Q_INVOKABLE void setOTAHost(const QString &host) { model_.setOTAHost(host.toStdString()); }
  Q_INVOKABLE void checkInfo() { model_.checkInfo(); }
  Q_INVOKABLE void chooseAndUploadFirmware() { model_.chooseAndUploadFirmware(); }

Q_SIGNALS:
  void viewChanged();

private:
  void renew();

  PopoverModel &model_;
  QVariantMap view_;
  runtime::Subscription subscription_;
};

} // namespace dialgrove::ui
