// The product's asset bundle: the Qt resources that components compile in
// under ":/assets/" (qt_add_resources with PREFIX "/assets/...").
#pragma once

#include <string>
#include <vector>

#include "base/asset_bundle.h"

namespace qv::base {

class QtResourceAssetBundle final : public AssetBundle {
 public:
  std::vector<std::string> manifest() const override;

 protected:
  std::optional<std::string> read(std::string_view path) const override;
};

}  // namespace qv::base
