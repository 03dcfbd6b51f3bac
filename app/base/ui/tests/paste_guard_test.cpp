#include "base/ui/paste_guard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>

namespace qv::ui {
namespace {

// What the clipboard holds when Ctrl+V reaches each kind of field.
struct Case {
  const char* what;
  const char* text;   // null: nothing with text on the clipboard
  const char* html;   // offered beside the text
  const char* after;  // what the field holds then, having held "ab"
};

template <class Edit>
void pasteInto(const Case& c) {
  installPasteGuard(*qApp);
  auto* data = new QMimeData;
  if (c.text != nullptr) data->setText(QString::fromUtf8(c.text));
  if (c.html != nullptr) data->setHtml(QString::fromUtf8(c.html));
  QGuiApplication::clipboard()->setMimeData(data);
  Edit edit;
  edit.setPlainText(QStringLiteral("ab"));
  edit.moveCursor(QTextCursor::End);
  edit.show();
  QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit.toPlainText(), QString::fromUtf8(c.after)) << c.what;
}

// Without the guard the first case ends the test program with SIGSEGV.
const Case kCases[] = {
    {"an empty clipboard", nullptr, nullptr, "ab"},
    {"markup alone", nullptr, "<b>x</b>", "ab"},
    {"text", "cd", nullptr, "abcd"},
    {"text with markup", "cd", "<b>cd</b>", "abcd"},
};

TEST(PasteGuard, APasteIntoAPlainTextEditIsTheClipboardsTextOrNothing) {
  for (const Case& c : kCases) pasteInto<QPlainTextEdit>(c);
}

TEST(PasteGuard, ARichTextEditGetsPlainTextToo) {
  for (const Case& c : kCases) pasteInto<QTextEdit>(c);
  // The markup did not come along.
  QGuiApplication::clipboard()->clear();
}

TEST(PasteGuard, AReadOnlyEditIsLeftAlone) {
  installPasteGuard(*qApp);
  QGuiApplication::clipboard()->setText(QStringLiteral("cd"));
  QPlainTextEdit edit;
  edit.setPlainText(QStringLiteral("ab"));
  edit.setReadOnly(true);
  edit.show();
  QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit.toPlainText(), "ab");
}

}  // namespace
}  // namespace qv::ui
