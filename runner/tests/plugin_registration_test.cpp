/*
 * Checks how plug-ins are registered, first with a small table and a fake engine, then with the
 * program's fixed table. The fakes answer every call with nothing or a harmless default, while the
 * engine notes which registrars were requested and the registration functions note the order they
 * ran in. The last test asks the dynamic loader whether the registered functions come from the
 * same library copies that opening by path yields.
 */
#include "runner/plugin_registration.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace qv::runner {
namespace {

// Drops messages and handlers; a reply callback passed to send is never called.
class NullMessenger : public engine::BinaryMessenger {
 public:
  void send(const std::string&, std::vector<uint8_t>, engine::BinaryReply) override {}
  void setMessageHandler(const std::string&, engine::BinaryMessageHandler) override {}
};

class NullTextures : public engine::TextureRegistrar {
 public:
  // Gives out no texture, and markTextureFrameAvailable accordingly reports that no frame was
  // taken.
  int64_t registerTexture(engine::PixelBufferTexture*) override { return -1; }
  bool markTextureFrameAvailable(int64_t) override { return false; }
  void unregisterTexture(int64_t, std::function<void()> done) override {
    // Runs the callback at once because nothing is held here that would have to be released first.
    if (done) done();
  }
};

class FakeRegistrar : public engine::PluginRegistrar {
 public:
  FakeRegistrar(std::string name, NullMessenger& m, NullTextures& t)
      : name_(std::move(name)), messenger_(m), textures_(t) {}
  const std::string& pluginName() const override { return name_; }
  engine::BinaryMessenger& messenger() override { return messenger_; }
  engine::TextureRegistrar& textureRegistrar() override { return textures_; }
  // Nothing stores the plug-in, so it is destroyed when the call ends.
  void addPlugin(std::unique_ptr<engine::Plugin>) override {}
  QWidget* topLevelWindow() override { return nullptr; }
  int registerTopLevelWindowEventDelegate(engine::TopLevelWindowEventDelegate) override {
    return 0;
  }
  void unregisterTopLevelWindowEventDelegate(int) override {}

 private:
  std::string name_;
  NullMessenger& messenger_;
  NullTextures& textures_;
};

// An engine that does no more than hand out registrars and record the requests for them.
class FakeEngine : public engine::Engine {
 public:
  engine::PluginRegistrar* registrarForPlugin(const std::string& name) override {
    // Noted before the lookup, so repeated requests for one name show up as well.
    requested.push_back(name);
    // The lookup creates an empty slot for a new name, which is filled once; later requests for
    // that name get the same registrar.
    auto& slot = registrars[name];
    if (!slot) slot = std::make_unique<FakeRegistrar>(name, messenger_, textures_);
    return slot.get();
  }
  engine::BinaryMessenger& messenger() override { return messenger_; }
  engine::TextureRegistrar& textureRegistrar() override { return textures_; }
  void setNextFrameCallback(std::function<void()>) override {}
  void forceRedraw() override {}
  void reloadSystemFonts() override {}
  std::optional<bool> handleTopLevelWindowEvent(QWidget*, QEvent*) override { return std::nullopt; }
  void setExitApprovedCallback(std::function<void()>) override {}
  void requestAppQuit() override {}
  void notifyResumed() override {}
  void notifyPaused() override {}
  void notifyHidden() override {}

  std::vector<std::string> requested;
  std::map<std::string, std::unique_ptr<FakeRegistrar>> registrars;

 private:
  NullMessenger messenger_;
  NullTextures textures_;
};

// Registration functions are plain function pointers and cannot capture anything, so they record
// through this global. Each entry joins the function's label to the registrar's name, which also
// reveals a registrar passed to the wrong function.
std::vector<std::string> gCalls;
void registerFirst(engine::PluginRegistrar* r) {
  gCalls.push_back("first:" + r->pluginName());
}
void registerThird(engine::PluginRegistrar* r) {
  gCalls.push_back("third:" + r->pluginName());
}

TEST(PluginRegistration, RegistersInTableOrderAndSkipsPluginsNotBuilt) {
  // The global outlives a single test, so entries from an earlier run must go first.
  gCalls.clear();
  // The middle row has no function. It must not count towards the result, and the engine must not
  // even be asked for its registrar.
  const PluginEntry table[] = {
      {"first", "FirstPlugin", &registerFirst},
      {"second", "SecondPlugin", nullptr},
      {"third", "ThirdPlugin", &registerThird},
  };
  FakeEngine engine;
  EXPECT_EQ(registerPlugins(engine, table), 2);
  EXPECT_EQ(engine.requested, (std::vector<std::string>{"FirstPlugin", "ThirdPlugin"}));
  EXPECT_EQ(gCalls, (std::vector<std::string>{"first:FirstPlugin", "third:ThirdPlugin"}));
}

TEST(PluginRegistration, FixedTableHasTheNinePluginsInOrder) {
  const auto table = pluginTable();
  // Stops the test on a wrong size, because the checks below index up to row 8.
  ASSERT_EQ(table.size(), 9u);
  // The rows whose registrar names other deliverables rely on.
  EXPECT_EQ(table[1].registrarName, "LumastagePlugin");
  EXPECT_EQ(table[4].registrarName, "QuorvantaAudioPlugin");
  EXPECT_EQ(table[5].registrarName, "QuorvantaPersistencePlugin");
  EXPECT_EQ(table[6].registrarName, "QuorvantaUpdaterPlugin");
  EXPECT_EQ(table[7].registrarName, "QuorvantaVisionPluginCApi");
  EXPECT_EQ(table[0].plugin, "deep links");
  EXPECT_EQ(table[8].plugin, "URL launcher");
  // These six rows must have a registration function. Rows 2, 3 and 8 have none in the table and
  // are left unchecked here.
  EXPECT_NE(table[0].registerWithRegistrar, nullptr);
  EXPECT_NE(table[1].registerWithRegistrar, nullptr);
  EXPECT_NE(table[4].registerWithRegistrar, nullptr);
  EXPECT_NE(table[5].registerWithRegistrar, nullptr);
  EXPECT_NE(table[6].registerWithRegistrar, nullptr);
  EXPECT_NE(table[7].registerWithRegistrar, nullptr);
}

TEST(PluginRegistration, PluginsLoadedWithTheProgramAreTheCopiesTheApplicationOpens) {
  // The application opens these libraries by path; it must get the copy the
  // runner registered, with the same trackers and renderers.
  struct Case {
    // Index into pluginTable(), so it has to follow when the table's order changes.
    std::size_t row;
    const char* file;
    const char* registration;
    // A second symbol that must be reachable through the same handle, besides the registration
    // function.
    const char* other;
  };
  const Case cases[] = {
      {7, "libquorvanta_vision_plugin.so", "QuorvantaVisionPluginCApiRegisterWithRegistrar",
       "qvvis_push_frame"},
      {1, "liblumastage_plugin.so", "LumastagePluginRegisterWithRegistrar", "qvv_renderer_create"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto registration = pluginTable()[c.row].registerWithRegistrar;
    Dl_info info{};
    // dladdr finds the loaded object that contains the function's address; zero means that none
    // was found.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(registration), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    // The loader may report a full path, so the file name is only searched for within it.
    EXPECT_NE(std::string(info.dli_fname).find(c.file), std::string::npos);
    // RTLD_NOLOAD gives a handle only if the library is already loaded. Without it a second copy
    // could be loaded here, and the test would no longer show what the program start had loaded.
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << dlerror();
    // Equal addresses show that opening by path leads to the very copy whose function stands in
    // the table.
    EXPECT_EQ(dlsym(handle, c.registration), reinterpret_cast<void*>(registration));
    EXPECT_NE(dlsym(handle, c.other), nullptr);
    // Gives back the reference that dlopen added.
    dlclose(handle);
  }
}

}  // namespace
}  // namespace qv::runner
