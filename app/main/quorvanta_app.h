#pragma once

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::engine {
class AppHost;
}
namespace qv::account {
class AccountApi;
}
namespace qv::chats {
struct FriendCallTuning;
}
namespace qv::feature {
class FeatureModule;
}
namespace qv::ui {
class LocalizationsDelegate;
}

namespace qv::app {

class QuorvantaAppState;

inline constexpr const char* kAppTitle = "Hushlantern";

// What the root view carries from the product and from start-up.
struct QuorvantaAppProps {
  // The program's arguments (UTF-8), the launch address among them.
  std::vector<std::string> arguments;
  std::string urlScheme = "quorvanta-lantern";
  std::string serverIconAsset = "assets/icons/server_icon.png";
  // The product's feature modules in the order the feature host attaches
  // them (toys, vision, games).
  std::vector<std::shared_ptr<feature::FeatureModule>> featureModules;
  // Run at exit right after the feature host's step, in order, each awaited.
  std::vector<std::function<QCoro::Task<>()>> moduleExitSteps;
  // The texts the product adds to the core's (the toy texts first), which
  // the root provides for the views below it.
  std::vector<std::shared_ptr<const ui::LocalizationsDelegate>> extraLocalizations;
  // The built-in server's standard origin; empty: the product setting
  // (QV_LIVE_ORIGIN). Tests point it at a fake origin.
  std::string liveOrigin;
  // The name the shell gives the built-in server.
  std::string defaultServerName = "Hushlantern";
  // The installation's client id; empty: read from the plain store (or made)
  // before the first server call.
  std::string clientId;
  // The executable the URL scheme opens; empty: this process's.
  std::string executable;
  // The account API; none: the HTTP one on the built-in server's origin.
  std::shared_ptr<account::AccountApi> accountApi;
  // Changes the friend calls' timings (tests hold their media retries off).
  std::function<void(chats::FriendCallTuning&)> tuneFriendCalls;
};

// The root view: the title and the main area. It owns its state object,
// the composition root; whoever inserts the view starts it, and it is
// disposed when the view goes away.
class QuorvantaApp : public QWidget {
 public:
  QuorvantaApp(QuorvantaAppProps props, engine::AppHost& host, QWidget* parent = nullptr);
  ~QuorvantaApp() override;

  const QuorvantaAppProps& props() const { return props_; }
  engine::AppHost& host() const { return host_; }
  QuorvantaAppState& state() const { return *state_; }
  QWidget* mainArea() const { return mainArea_; }

 private:
  QuorvantaAppProps props_;
  engine::AppHost& host_;
  QWidget* mainArea_ = nullptr;
  std::unique_ptr<QuorvantaAppState> state_;
};

}  // namespace qv::app
