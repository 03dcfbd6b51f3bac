// The small enumerations the toy screens, the controller and the remote
// control share. Each prints as "Type.value" (toString) and travels by its
// value name (nameOf / tryParse, from toys/core/toy_enum.h).
#pragma once

#include "toys/core/toy_enum.h"

namespace qv::toys_ui {

using toys::EnumInfo;

enum class SessionKind { p2p, liveRoom };
enum class ControlKind { scalar, rotate, linear };
enum class LiveDisclosureChoice { cancel, consent, consentWithSensors, withoutToys };
enum class PauseReason { none, local, peer };
// Offered in this order.
enum class SimpleControlMode { pattern, dragManual, setManual };
// Offered in this order; "off" is never sent.
enum class ToyPatternKind { off, constant, sine, pulse, ramp, random, stroke };
// What the controller's retry does: `start` restarts the engine.
enum class FailedAction { none, scan, start };
enum class ToyUiProfile { simple };

}  // namespace qv::toys_ui

namespace qv::toys {

#define QV_TOY_UI_ENUM(Type, ...)                      \
  template <>                                          \
  struct EnumInfo<toys_ui::Type> {                     \
    static constexpr std::string_view type = #Type;    \
    static constexpr std::array names = {__VA_ARGS__}; \
  };
QV_TOY_UI_ENUM(SessionKind, std::string_view("p2p"), std::string_view("liveRoom"))
QV_TOY_UI_ENUM(ControlKind, std::string_view("scalar"), std::string_view("rotate"),
               std::string_view("linear"))
QV_TOY_UI_ENUM(LiveDisclosureChoice, std::string_view("cancel"), std::string_view("consent"),
               std::string_view("consentWithSensors"), std::string_view("withoutToys"))
QV_TOY_UI_ENUM(PauseReason, std::string_view("none"), std::string_view("local"),
               std::string_view("peer"))
QV_TOY_UI_ENUM(SimpleControlMode, std::string_view("pattern"), std::string_view("dragManual"),
               std::string_view("setManual"))
QV_TOY_UI_ENUM(ToyPatternKind, std::string_view("off"), std::string_view("constant"),
               std::string_view("sine"), std::string_view("pulse"), std::string_view("ramp"),
               std::string_view("random"), std::string_view("stroke"))
QV_TOY_UI_ENUM(FailedAction, std::string_view("none"), std::string_view("scan"),
               std::string_view("start"))
QV_TOY_UI_ENUM(ToyUiProfile, std::string_view("simple"))
#undef QV_TOY_UI_ENUM

}  // namespace qv::toys

namespace qv::toys_ui {

// Display labels in offering order.
inline constexpr std::array<std::string_view, 3> kSimpleControlLabels = {"Pattern", "Hold",
                                                                         "Set level"};
inline constexpr std::array<std::string_view, 7> kPatternKindLabels = {
    "Off", "Constant", "Wave", "Pulse", "Ramp", "Random", "Stroke"};

// A pattern kind that may be sent: every kind but off.
constexpr std::optional<ToyPatternKind> sendablePatternKind(std::string_view name) noexcept {
  const auto kind = toys::tryParse<ToyPatternKind>(name);
  if (!kind || *kind == ToyPatternKind::off) return std::nullopt;
  return kind;
}

}  // namespace qv::toys_ui
