// The built-in legal texts: the Terms of Use and the Privacy Policy.
#pragma once

#include <span>

namespace qv::terms {

struct TermsSection {
  const char* title;
  std::span<const char* const> paragraphs;
};

std::span<const TermsSection> termsOfUse();     // six sections
std::span<const TermsSection> privacyPolicy();  // ten sections

}  // namespace qv::terms
