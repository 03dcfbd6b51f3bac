/*
 * Answers the calls of two method channels: preferences kept as UTF-16 registry strings, and
 * secrets kept as protected blobs. The constructor puts the same kind of handler on both channels,
 * told apart by a flag. HandleMethodCall checks the method name against that flag, then the
 * arguments, and hands the work to a free function that answers through the result object. Secrets
 * go through DataProtection before they reach the registry and again on the way back. The work
 * happens inside the handler, so the answer is given before it returns.
 */
#include "persistence_plugin/quorvanta_persistence_plugin.h"

#include <string>
#include <string_view>

#include "persistence_plugin/persistence_config.h"
#include "persistence_plugin/text_conversion.h"

namespace quorvanta_persistence {

using qv::engine::EncodableList;
using qv::engine::EncodableMap;
using qv::engine::EncodableValue;
using qv::engine::MethodCall;
using qv::engine::MethodResult;

namespace {

constexpr std::string_view kEntropy = QV_PERSISTENCE_ENTROPY;
// Blobs are bound to these bytes, so a build with another value could not open the secrets stored
// by this one. The check catches a setting of the wrong length, not one with changed characters.
static_assert(kEntropy.size() == 38, "the secret entropy is a text of 38 ASCII characters");
constexpr std::u16string_view kSecretDescription = u"Quorvanta secret";

// Gives null both for an absent argument and for one of another type, so callers report the two
// cases with the same error.
const std::string* GetStringArgument(const EncodableMap& arguments, const char* name) {
  const EncodableValue* value = qv::engine::findKey(arguments, name);
  return value ? value->get<std::string>() : nullptr;
}

// Writes the low byte of each unit first whatever the host's byte order, then a two-byte
// terminator: U+00E9 becomes E9 00 00 00. Empty text becomes 00 00, the shortest value that Read
// accepts.
std::vector<uint8_t> Utf16LeWithNul(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// A view without a copy, so the text must outlive the span.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// What a call answers when something unexpected (out of memory) stops it.
void AnswerUnexpectedFailure(const std::string& method, MethodResult& result) {
  if (method == "read") return result.error("read_failed", "Preference could not be read.");
  if (method == "write") return result.error("write_failed", "Preference could not be saved.");
  if (method == "delete") return result.error("delete_failed", "Preference could not be deleted.");
  if (method == "readSecret") {
    return result.error("secure_read_failed",
                        "Secret could not be read from Windows secure storage.");
  }
  if (method == "writeSecret") {
    return result.error("secure_write_failed", "Secret could not be saved securely.");
  }
  if (method == "deleteSecret") {
    return result.error("secure_delete_failed", "Secret could not be deleted.");
  }
  // Of the accepted methods just listKeys is left by now.
  result.error("secure_list_failed", "Secret keys could not be listed.");
}

// 0 stored, 1 protection failed, 2 the registry write failed.
int ProtectAndStoreSecret(UserRegistry& registry, DataProtection& protection,
                          std::u16string_view name, std::string_view plaintext) {
  auto blob = protection.protect(Bytes(plaintext), kSecretDescription, SecretEntropy());
  // Returning before the registry is touched leaves a secret already stored under this name as it
  // was.
  if (!blob) return 1;
  const auto status = registry.setValue(kSecretsKey, name, RegistryValueType::binary, *blob);
  return status == RegistryStatus::ok ? 0 : 2;
}

void ListKeys(UserRegistry& registry, const EncodableMap& arguments, MethodResult& result) {
  const std::string* prefix = GetStringArgument(arguments, "prefix");
  if (!prefix) return result.error("invalid_key", "A key prefix is required.");
  const std::u16string widePrefix = Utf8ToWide(*prefix);
  // Utf8ToWide signals bad input with an empty result, which is an error just when the input was
  // not empty. An empty prefix is valid and goes on to the listing.
  if (!prefix->empty() && widePrefix.empty()) {
    return result.error("invalid_key", "Key prefix is not valid UTF-8.");
  }
  std::vector<std::u16string> names;
  switch (registry.valueNames(kSecretsKey, names)) {
    case RegistryStatus::ok:
      break;
    case RegistryStatus::notFound:
      // Before the first secret is stored the key does not exist; that is an empty list, not a
      // failure.
      return result.success(EncodableList{});
    default:
      return result.error("secure_list_failed", "Secret keys could not be listed.");
  }
  EncodableList keys;
  for (const auto& name : names) {
    // Case is ignored for the match, but the answer carries the stored spelling: the prefix
    // "CHAT." finds "chat.identity.v1" and "Chat.Other", and not "chatx".
    if (StartsWithIgnoringCase(name, widePrefix)) keys.emplace_back(WideToUtf8(name));
  }
  result.success(std::move(keys));
}

void Read(UserRegistry& registry, std::u16string_view name, MethodResult& result) {
  RegistryValue value;
  switch (registry.queryValue(kPreferencesKey, name, value)) {
    case RegistryStatus::ok:
      break;
    case RegistryStatus::notFound:
    case RegistryStatus::openFailed:  // a key that cannot be opened reads as absent
      // Success without a value tells the caller that there is no such preference.
      return result.success();
    case RegistryStatus::failed:
      return result.error("read_failed", "Preference could not be read.");
  }
  // Other types are refused, not converted, and a string needs at least one two-byte unit. Values
  // written by Write pass, as they end in a terminator.
  if (value.type != RegistryValueType::string || value.data.size() < 2) {
    return result.error("read_failed", "Preference could not be read.");
  }
  // The division drops an odd last byte, so 5 bytes give 2 units and the index 2 * i + 1 below
  // stays within the data.
  std::u16string text(value.data.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(value.data[2 * i] | (value.data[2 * i + 1] << 8));
  }
  // Takes off one terminator at most. A string stored without one keeps its last character, and
  // "abc" followed by two NULs comes back with one of them.
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  result.success(WideToUtf8(text));
}

void Write(UserRegistry& registry, std::u16string_view name, const EncodableMap& arguments,
           MethodResult& result) {
  const std::string* value = GetStringArgument(arguments, "value");
  if (!value) return result.error("invalid_value", "A string preference value is required.");
  const std::u16string wideValue = Utf8ToWide(*value);
  // An empty value is allowed and is stored as the terminator alone; an empty conversion of
  // non-empty text means bad UTF-8.
  if (!value->empty() && wideValue.empty()) {
    return result.error("invalid_value", "Preference value is not valid UTF-8.");
  }
  if (registry.setValue(kPreferencesKey, name, RegistryValueType::string,
                        Utf16LeWithNul(wideValue)) != RegistryStatus::ok) {
    return result.error("write_failed", "Preference could not be saved.");
  }
  result.success();
}

// Serves both channels, which is why the registry key, the error code and the message come from
// the caller. A value that is already gone counts as deleted, so repeating the call succeeds.
void Delete(UserRegistry& registry, const char* key, std::u16string_view name, const char* code,
            const char* message, MethodResult& result) {
  const auto status = registry.deleteValue(key, name);
  if (status == RegistryStatus::ok || status == RegistryStatus::notFound) return result.success();
  result.error(code, message);
}

void ReadSecret(UserRegistry& registry, DataProtection& protection, std::u16string_view name,
                MethodResult& result) {
  RegistryValue value;
  switch (registry.queryValue(kSecretsKey, name, value)) {
    case RegistryStatus::ok:
      break;
    case RegistryStatus::notFound:
      return result.success();
    // Unlike in Read, a key that cannot be opened is an error here, so the caller does not mistake
    // an unreadable store for a missing secret.
    default:
      return result.error("secure_read_failed",
                          "Secret could not be read from Windows secure storage.");
  }
  if (value.type != RegistryValueType::binary) {
    return result.error("secure_read_failed",
                        "Secret could not be read from Windows secure storage.");
  }
  bool withoutEntropy = false;
  auto plain = protection.unprotect(value.data, SecretEntropy());
  if (!plain) {
    // Secrets stored before the entropy existed.
    plain = protection.unprotect(value.data, std::nullopt);
    // Set just when the second attempt opened the blob, which marks it for protection with the
    // entropy.
    withoutEntropy = plain.has_value();
  }
  if (!plain) {
    return result.error("secure_read_failed",
                        "Secret could not be read from Windows secure storage.");
  }
  std::string secret(plain->bytes().begin(), plain->bytes().end());
  // Has to run before the secret is moved into the answer. Its status is not used: the secret is
  // already decrypted, so the caller gets it even if storing fails, and the old blob is then tried
  // the same way at the next read.
  if (withoutEntropy) ProtectAndStoreSecret(registry, protection, name, secret);
  result.success(std::move(secret));
}

// The secret is protected as the bytes it came in, without a conversion to UTF-16, and may be
// empty. Both failures share one code and differ in the message, which tells protection from
// storage.
void WriteSecret(UserRegistry& registry, DataProtection& protection, std::u16string_view name,
                 const EncodableMap& arguments, MethodResult& result) {
  const std::string* value = GetStringArgument(arguments, "value");
  if (!value) return result.error("invalid_value", "A string secret is required.");
  switch (ProtectAndStoreSecret(registry, protection, name, *value)) {
    case 0:
      return result.success();
    case 1:
      return result.error("secure_write_failed", "Secret could not be protected by Windows.");
    default:
      return result.error("secure_write_failed", "Secret could not be saved securely.");
  }
}

}  // namespace

// The span points into a string literal, so it stays valid for the whole run.
std::span<const uint8_t> SecretEntropy() {
  return Bytes(kEntropy);
}

QuorvantaPersistencePlugin::QuorvantaPersistencePlugin(qv::engine::BinaryMessenger& messenger,
                                                       std::shared_ptr<UserRegistry> registry,
                                                       std::shared_ptr<DataProtection> protection)
    : plainChannel(std::make_unique<qv::engine::MethodChannel>(messenger, kPlainChannel)),
      secureChannel(std::make_unique<qv::engine::MethodChannel>(messenger, kSecureChannel)),
      registry_(std::move(registry)),
      protection_(std::move(protection)) {
  // Called once per channel. The inner handler copies the flag and the plugin pointer, so it does
  // not depend on the constructor's locals.
  auto handler = [this](bool secure) {
    return [this, secure](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      try {
        HandleMethodCall(call, *result, secure);
      } catch (...) {
        // An exception may come after the answer was given; the check keeps the call from being
        // answered twice.
        if (!result->answered()) AnswerUnexpectedFailure(call.method, *result);
      }
    };
  };
  plainChannel->setMethodCallHandler(handler(false));
  secureChannel->setMethodCallHandler(handler(true));
}

QuorvantaPersistencePlugin::~QuorvantaPersistencePlugin() {
  // The channels leave their handlers behind, and those point at this object.
  plainChannel->setMethodCallHandler({});
  secureChannel->setMethodCallHandler({});
}

void QuorvantaPersistencePlugin::RegisterWithRegistrar(qv::engine::PluginRegistrar* registrar) {
  RegisterWithRegistrar(registrar, std::make_shared<FileUserRegistry>(),
                        std::make_shared<MasterKeyDataProtection>());
}

void QuorvantaPersistencePlugin::RegisterWithRegistrar(qv::engine::PluginRegistrar* registrar,
                                                       std::shared_ptr<UserRegistry> registry,
                                                       std::shared_ptr<DataProtection> protection) {
  registrar->addPlugin(std::make_unique<QuorvantaPersistencePlugin>(
      registrar->messenger(), std::move(registry), std::move(protection)));
}

void QuorvantaPersistencePlugin::HandleMethodCall(const MethodCall& call, MethodResult& result,
                                                  bool secure) {
  const std::string& method = call.method;
  // Checked before the arguments, so "read" on the secure channel is not implemented whatever it
  // carries. The dispatch below relies on this and does not look at the flag again.
  const bool accepted = secure ? (method == "readSecret" || method == "writeSecret" ||
                                  method == "deleteSecret" || method == "listKeys")
                               : (method == "read" || method == "write" || method == "delete");
  if (!accepted) return result.notImplemented();

  // Calls whose arguments are missing or not a map are handled as an empty map and end in the
  // usual missing-argument errors.
  static const EncodableMap kNoArguments;
  const EncodableMap* map = call.arguments.get<EncodableMap>();
  const EncodableMap& arguments = map ? *map : kNoArguments;

  // Comes before the key check because listing takes a prefix and no key.
  if (method == "listKeys") return ListKeys(*registry_, arguments, result);

  const std::string* key = GetStringArgument(arguments, "key");
  if (!key || key->empty()) {
    return result.error("invalid_key", "A non-empty preference key is required.");
  }
  const std::u16string name = Utf8ToWide(*key);
  // The key is known to be non-empty here, so an empty name means that the conversion failed.
  if (name.empty()) return result.error("invalid_key", "Preference key is not valid UTF-8.");

  if (method == "read") return Read(*registry_, name, result);
  if (method == "write") return Write(*registry_, name, arguments, result);
  if (method == "delete") {
    return Delete(*registry_, kPreferencesKey, name, "delete_failed",
                  "Preference could not be deleted.", result);
  }
  if (method == "readSecret") return ReadSecret(*registry_, *protection_, name, result);
  if (method == "writeSecret") {
    return WriteSecret(*registry_, *protection_, name, arguments, result);
  }
  // The one accepted method left is deleteSecret.
  Delete(*registry_, kSecretsKey, name, "secure_delete_failed", "Secret could not be deleted.",
         result);
}

}  // namespace quorvanta_persistence
