/*
 * Turns the model's JSON view into a map for QML and passes QML's list picks back to the model.
 * The constructor and each change signal run renew(), which replaces the whole map before emitting
 * viewChanged, so a handler that reads the view gets the new one. The select methods take a plain
 * number and drop one that matches no entry, so the model is handed only values that exist.
 */
#include "ui/PopoverViewModel.h"

#include "core/Model.h"
#include "core/PuckOTAMode.h"

#include <QString>
#include <QVariantList>

namespace dialgrove::ui {

namespace {

// The model's view as the values QML reads: objects as maps, arrays as lists, null as a null
// value (which QML sees as null), value by value.
QVariant toVariant(const nlohmann::json &value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
  case Type::null:
  case Type::discarded:
    return QVariant::fromValue(nullptr);
  case Type::object: {
    QVariantMap map;
    for (const auto &[key, item] : value.items())
      map.insert(QString::fromStdString(key), toVariant(item));
    return map;
  }
  case Type::array: {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(value.size()));
    for (const auto &item : value)
      list.append(toVariant(item));
    return list;
  }
  case Type::string:
    return QString::fromStdString(value.get_ref<const std::string &>());
  case Type::boolean:
    return value.get<bool>();
  case Type::number_integer:
    return QVariant::fromValue(value.get<qint64>());
  case Type::number_unsigned:
    return QVariant::fromValue(value.get<quint64>());
  case Type::number_float:
    return value.get<double>();
  case Type::binary:
    // An invalid QVariant, which QML reads as undefined, unlike the null above.
    return {};
  }
  return {};
}

} // namespace

PopoverViewModel::PopoverViewModel(PopoverModel &model, QObject *parent)
    : QObject(parent), model_(model) {
  subscription_ = model_.changed.connect([this] { renew(); });
  renew();
}

void PopoverViewModel::renew() {
  // toMap() gives an empty map if the view is not a JSON object.
  view_ = toVariant(model_.view()).toMap();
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
  // With n modes, 0 to n - 1 pass; -1 or n leaves the model untouched.
  if (index >= 0 && static_cast<std::size_t>(index) < allPuckOTAModes.size())
    model_.selectOTAMode(allPuckOTAModes[static_cast<std::size_t>(index)]);
}

} // namespace dialgrove::ui
