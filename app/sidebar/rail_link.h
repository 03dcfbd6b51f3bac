// How the program's own live link stands, as the home rail shows it on the
// selected server: a tone for the status dot and a sentence for its tooltip.
#pragma once

#include <string>
#include <string_view>

namespace qv::sidebar {

enum class RailLinkTone { online, connecting, offline };

struct RailLink {
  RailLinkTone tone = RailLinkTone::offline;
  // Set while a link that was up is being re-established.
  bool reconnecting = false;
  // The short reason of the link's health; may be empty.
  std::string detail;

  std::string describe(std::string_view serverName) const;
  bool operator==(const RailLink&) const = default;
};

}  // namespace qv::sidebar
