/*
 * Holds both legal texts as compile-time tables and hands them out as views. Each document is an
 * ordered array of sections, and each section pairs a title with a view of its own paragraph
 * array. No text is copied on the way out, so the arrays must keep static storage.
 */
#include "terms/terms_texts.h"

namespace qv::terms {

namespace {

// The commas decide the paragraphs, since adjacent literals join into one. These four literals
// make two paragraphs; a lost comma would merge them without a compile error, and a joined literal
// needs its trailing space to keep words apart.
constexpr const char* kWho[] = {
    "Hushlantern and the Quorvanta service are made for adults. You may use them only if you "
    "are at least 18 years old. By accepting these terms you confirm that you are.",
    "Quorvanta Studio runs the built-in server. Other servers that you add are run by their "
    "operators, who may set rules of their own in addition to these.",
};
// The last paragraph matches the store, which keeps a single record with no account or server in
// it.
constexpr const char* kRules[] = {
    "Treat the people you meet with respect. Do not harass, threaten or impersonate anyone, and "
    "do not share content that is illegal where you or they live.",
    "Do not try to break, overload or get around the limits of the app or of any server. Report "
    "abuse from the app; blocks you set stay on this device.",
    "These terms are accepted once on this device. They cover every feature of the app and stay "
    "accepted when you sign out or change servers.",
};
constexpr const char* kHaptics[] = {
    "Haptic devices are for adults only. Connecting one confirms again that you are 18 or "
    "older.",
    "Nobody controls your devices unless you allow it in a call, and you can withdraw that at "
    "any time. Stop All and your own limits always win.",
};
constexpr const char* kSocial[] = {
    "Friends, chats and calls are between you and the people you choose. Be careful with what "
    "you share; others can keep what you send them.",
    "A room may be recorded only when everybody in it has been told. You are responsible for the "
    "recordings you make and share.",
};
constexpr const char* kServer[] = {
    "The Quorvanta server keeps your account, your friends list, your direct chats for a limited "
    "time and the settings you choose to sync. It does not keep the audio of calls.",
    "You can export or delete your account and its data from the account page at any time.",
};
// The new question comes from kTermsVersion: a stored version that differs from it no longer
// counts as accepted. Editing these paragraphs alone asks nobody again.
constexpr const char* kChanges[] = {
    "When these terms change in a way that matters, the app asks you once to read and accept "
    "them again, and stays on this screen until you do. You can read them again at any time in "
    "the settings.",
    "If you do not accept them, do not use the app. Nothing is started or sent before you "
    "accept.",
};

// Screens show the sections in array order, while the numbers are part of the titles, so inserting
// or moving one means renumbering by hand. Each span takes its length from the paragraph array, so
// adding a paragraph needs no change here.
constexpr TermsSection kTerms[] = {
    {"1. Who may use Hushlantern and Quorvanta Studio", kWho},
    {"2. General rules of use", kRules},
    {"3. Haptic devices (18+ confirmation)", kHaptics},
    {"4. Friends, chat, calls and recording", kSocial},
    {"5. The Quorvanta server: what it stores", kServer},
    {"6. Changes and your choice", kChanges},
};

constexpr const char* kUs[] = {
    "Quorvanta Studio runs the built-in server and publishes Hushlantern. Servers you add are "
    "run by others and have their own policies.",
};
constexpr const char* kCollect[] = {
    "Your account: user name, e-mail address and a hash of your password, to let you sign in.",
    "What you send: messages, friend requests and reports, so they can be delivered and "
    "handled. Call audio is passed on, not stored.",
};
constexpr const char* kHistory[] = {
    "Direct chats are kept on the server for a limited time so that your devices can catch up. "
    "Deleted messages are removed.",
};
constexpr const char* kDevices[] = {
    "Haptic devices and the camera work on your device. Only the numbers needed to move a "
    "partner's device are sent, never a camera image.",
};
constexpr const char* kStats[] = {
    "We may count how features are used, without the content of your messages or calls, to "
    "improve the app. You can turn this off in the settings.",
};
constexpr const char* kReceivers[] = {
    "Data goes to the people you talk to, to the operators of the servers you use, and to our "
    "hosting providers under contract. We do not sell it.",
};
constexpr const char* kRights[] = {
    "You can export your data, correct your profile and delete your account from the account "
    "page. Deletion removes your data from the server after a short grace period.",
};
constexpr const char* kSecurity[] = {
    "Connections are encrypted. Secrets on this device are kept in an encrypted store.",
};
// The age limit is also written out in kWho, in kHaptics and in the title of the third terms
// section, so a change to it touches all of them.
constexpr const char* kChildren[] = {
    "The service is not for anyone under 18. Accounts of minors are removed when we learn of "
    "them.",
};
// This date is typed out, while the "Effective" line of the policy dialog is built from
// kTermsVersion. Both read 2026-10-11 and have to change together.
constexpr const char* kPolicyChanges[] = {
    "This policy is effective from 2026-10-11. Its date changes when it changes in a way that "
    "matters, and the app tells you.",
};

constexpr TermsSection kPolicy[] = {
    {"1. Who we are", kUs},
    {"2. What we collect and why", kCollect},
    {"3. Chat history on the server", kHistory},
    {"4. Haptic devices and camera", kDevices},
    {"5. Usage statistics (Google Analytics)", kStats},
    {"6. Who receives data", kReceivers},
    {"7. Your rights: export, correction and deletion", kRights},
    {"8. Security", kSecurity},
    {"9. Children", kChildren},
    {"10. Changes and effective date", kPolicyChanges},
};

}  // namespace

// The view points into static storage, so callers may keep it for the life of the program, even
// across a suspended coroutine.
std::span<const TermsSection> termsOfUse() {
  return kTerms;
}

std::span<const TermsSection> privacyPolicy() {
  return kPolicy;
}

}  // namespace qv::terms
