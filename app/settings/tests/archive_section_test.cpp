/*
 * Drives the saved-takes section through a scripted archive and reads back its labels, hints and
 * enabled states. The section calls the archive, which records the call as text; what the archive
 * publishes decides what the section shows. Time is virtual, so an export or delete stays in
 * progress until a test advances the clock. Takes published before open() must still appear, since
 * the section picks up the archive's present state.
 */
#include "settings/archive_section.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "feature_api/ui/web/web_buttons.h"
#include "settings/testing/scripted_archive.h"
#include "settings/tests/settings_rig.h"

namespace qv::settings {
namespace {

using listening::ArchiveItem;
using testing::byId;
using testing::settle;

struct ArchiveRig : testing::ScreenRig {
  ArchiveRig() : ScreenRig(900, 700) {
    layout = new QVBoxLayout(page());
    archive = std::make_shared<testing::ScriptedArchive>(scheduler);
  }
  // Adding the section to the layout gives it to the page, so the page deletes it and section is a
  // borrowed pointer.
  ArchiveSection* open(std::string room = "room-1") {
    section = new ArchiveSection(archive, std::move(room));
    layout->addWidget(section);
    layout->addStretch(1);
    section->show();
    settle();
    return section;
  }
  web::ButtonShell* button(const QString& id) { return byId<web::ButtonShell>(&window, id); }
  QString label(const QString& id) {
    auto* b = button(id);
    return b ? b->findChild<QLabel*>()->text() : QStringLiteral("<none>");
  }
  QString hint(const char* id) {
    auto* l = byId<QLabel>(&window, QString::fromUtf8(id));
    return l ? l->text() : QStringLiteral("<none>");
  }
  void click(const QString& id) {
    auto* b = button(id);
    ASSERT_NE(b, nullptr) << id.toStdString();
    b->click();
    settle();
  }

  QVBoxLayout* layout = nullptr;
  std::shared_ptr<testing::ScriptedArchive> archive;
  ArchiveSection* section = nullptr;
};

// t1 has a blank title and 59900 ms, which must show as 0:59 and not round up to 1:00. t2 lasts 75
// * 60 + 3 = 4503 s and shows as 75:03, with no hours part.
std::vector<ArchiveItem> twoTakes() {
  return {{"t1", 1772719629250, 59900, std::string("  ")},
          {"t2", 1772719629250, (75 * 60 + 3) * 1000, std::string("Zoe")}};
}

TEST(ArchiveSection, ListensOnShowAndReloadsForAnotherRoom) {
  ArchiveRig rig;
  rig.open();
  EXPECT_EQ(rig.archive->calls, std::vector<std::string>{"refresh room-1"});
  EXPECT_EQ(rig.hint("archive-empty"), "No saved takes found yet.");
  EXPECT_EQ(byId(&rig.window, "archive-takes"), nullptr);
  EXPECT_EQ(rig.hint("archive-state"), "Not recording.");
  EXPECT_EQ(rig.label("archive-record"), "Record");
  EXPECT_FALSE(rig.button("archive-snapshot")->isEnabled());

  rig.click("archive-record");
  // Passing true reports a recording in progress, after which a click on the same button sends
  // "stop" instead of "start".
  rig.archive->publishTakes(twoTakes(), true);
  settle();
  EXPECT_EQ(rig.label("archive-record"), "Stop");
  EXPECT_TRUE(rig.button("archive-snapshot")->isEnabled());
  EXPECT_EQ(rig.hint("archive-state"), QString::fromUtf8("Recording\u2026"));
  rig.click("archive-snapshot");
  rig.click("archive-record");
  rig.click("archive-refresh");
  EXPECT_EQ(rig.archive->calls, (std::vector<std::string>{"refresh room-1", "start room-1",
                                                          "snapshot", "stop", "refresh room-1"}));

  QWidget* take = byId(&rig.window, "archive-t1");
  ASSERT_NE(take, nullptr);
  EXPECT_EQ(take->findChild<QLabel*>("archive-take-title")->text(), "Recording");
  // The start is shown in local time, and 14:07 UTC on 5 March is already 6 March in far eastern
  // zones, so the last digit of the day is left out.
  EXPECT_TRUE(take->findChild<QLabel*>("archive-take-subtitle")
                  ->text()
                  .startsWith(QString::fromUtf8("0:59 \u00b7 2026-03-0")));
  EXPECT_TRUE(byId(&rig.window, "archive-t2")
                  ->findChild<QLabel*>("archive-take-subtitle")
                  ->text()
                  .startsWith("75:03"));
  EXPECT_LE(byId(&rig.window, "archive-takes")->height(), ArchiveSection::kListMaxHeight);
  testing::saveGrab(*rig.page(), "settings_archive");

  rig.archive->calls.clear();
  // The same archive with the same room must not refresh. A new room does, and so does a new
  // archive object under an unchanged room id.
  rig.section->setSource(rig.archive, "room-1");
  rig.section->setSource(rig.archive, "room-2");
  EXPECT_EQ(rig.archive->calls, std::vector<std::string>{"refresh room-2"});
  auto other = std::make_shared<testing::ScriptedArchive>(rig.scheduler);
  rig.section->setSource(other, "room-2");
  EXPECT_EQ(other->calls, std::vector<std::string>{"refresh room-2"});
  settle();
  EXPECT_EQ(rig.hint("archive-empty"), "No saved takes found yet.");
}

TEST(ArchiveSection, ExportAndDeleteMarkOnlyTheirTake) {
  ArchiveRig rig;
  rig.archive->publishTakes(twoTakes());
  rig.open();
  rig.click("archive-download-t1");
  EXPECT_EQ(rig.label("archive-download-t1"), QString::fromUtf8("Exporting\u2026"));
  EXPECT_EQ(rig.label("archive-delete-t1"), "Delete");
  EXPECT_FALSE(rig.button("archive-delete-t1")->isEnabled());
  EXPECT_FALSE(rig.button("archive-download-t1")->isEnabled());
  EXPECT_TRUE(rig.button("archive-delete-t2")->isEnabled());
  testing::saveGrab(*rig.page(), "settings_archive_exporting");

  // The delete of t2 runs beside the export of t1 and ends by throwing; its label and buttons must
  // come back all the same.
  rig.archive->deleteThrows = true;
  rig.click("archive-delete-t2");
  EXPECT_EQ(rig.label("archive-delete-t2"), QString::fromUtf8("Deleting\u2026"));
  EXPECT_FALSE(rig.button("archive-download-t2")->isEnabled());
  rig.advance(500);
  EXPECT_EQ(rig.label("archive-download-t1"), "Download");
  EXPECT_EQ(rig.label("archive-delete-t2"), "Delete");
  EXPECT_TRUE(rig.button("archive-delete-t1")->isEnabled());
  EXPECT_TRUE(rig.button("archive-download-t2")->isEnabled());
  // The delete being the last call shows that no refresh followed its failure.
  EXPECT_EQ(rig.archive->calls.back(), "delete t2 room-1");
}

TEST(ArchiveSection, AnOperationEndingAfterTheSectionWentIsHarmless) {
  ArchiveRig rig;
  rig.archive->publishTakes(twoTakes());
  rig.open();
  rig.click("archive-download-t1");
  // The export is still waiting at this point, so it ends, and a new list is published, after the
  // section is gone. rig.section dangles from here on and must not be used.
  delete rig.section;
  rig.advance(600);
  rig.archive->publishTakes({});
  SUCCEED();
}

}  // namespace
}  // namespace qv::settings
