/*
 * Builds error values whose printable text is composed once, at construction, so what() can return
 * a pointer into the object without allocating or throwing.
 */
#include "conversations/conversations_exception.h"

namespace qv::conv {

ConversationsException::ConversationsException(std::string key, int code, bool retryable,
                                               std::string detail)
    : key_(std::move(key)), code_(code), retryable_(retryable), detail_(std::move(detail)) {
  // Uses key_ because the parameter key has already been moved from. The detail is left out of the
  // text, though operator== compares it.
  text_ = "ConversationsException(" + key_;
  if (code_ != 0) text_ += ", " + std::to_string(code_);
  text_ += ")";
}

// Code 4403 is shared with notMember(), notAuthor() and role(), so only key() tells these four
// apart.
ConversationsException ConversationsException::notFriends(std::string detail) {
  return ConversationsException("not_friends", 4403, false, std::move(detail));
}

ConversationsException ConversationsException::notMember(std::string detail) {
  return ConversationsException("not_member", 4403, false, std::move(detail));
}

ConversationsException ConversationsException::notFound() {
  return ConversationsException("not_found", 4404, false);
}

ConversationsException ConversationsException::notAuthor() {
  return ConversationsException("not_author", 4403, false);
}

ConversationsException ConversationsException::role() {
  return ConversationsException("role", 4403, false);
}

// With code 0 the text has no number: "ConversationsException(closed)", against
// "ConversationsException(not_found, 4404)" from notFound().
ConversationsException ConversationsException::closed() {
  return ConversationsException("closed", 0, false);
}

}  // namespace qv::conv
