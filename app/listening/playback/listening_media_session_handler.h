#pragma once
// The desktop's media-session controls for listening. This platform offers
// none to bind to, so the handler holds an empty registration.
namespace qv::listening {

class ListeningMediaSessionHandler {
 public:
  bool registered() const { return registered_; }
  void dispose() { registered_ = false; }

 private:
  bool registered_ = false;
};

}  // namespace qv::listening
