// The pacing form over a real data directory: settings typed in are saved
// to pacing.ini (its comments kept) and handed to the platforms' pacers, a
// form opened again shows them, and bad ones are refused with the file
// reader's own message, leaving the file and the pacers as they were.
#include "desk/shell/pacing_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desk/core/desk_state.h"
#include "desk/core/pacing.h"
#include "desk/core/platform_info.h"
#include "tests/common/files.h"

using namespace desk;
namespace fs = std::filesystem;

namespace {

class PacingWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("pacing_window_test_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        desk = std::make_unique<DeskState>();
        desk->dataDir = dir.string();
        ASSERT_GE(platform_infos().size(), 2u);
    }
    void TearDown() override
    {
        desk.reset();
        fs::remove_all(dir);
    }

    // The platforms the form is tried on: the first and the last of the registry.
    static const PlatformInfo& first() { return platform_infos().front(); }
    static const PlatformInfo& last() { return platform_infos().back(); }

    static QLineEdit* field(PacingWindow& form, const PlatformInfo& p, const char* what)
    {
        auto* e = form.findChild<QLineEdit*>(QStringLiteral("节奏_") + QString::fromUtf8(what) + QStringLiteral("_") +
                                             QString::fromUtf8(p.name));
        EXPECT_NE(e, nullptr) << what;
        return e;
    }
    static QCheckBox* on(PacingWindow& form, const PlatformInfo& p)
    {
        return form.findChild<QCheckBox*>(QStringLiteral("节奏_启用_") + QString::fromUtf8(p.name));
    }
    static void clickSave(PacingWindow& form)
    {
        form.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        QApplication::processEvents();
    }

    PacingSettings pacerOf(const PlatformInfo& p) { return desk->of(p.platform).pacer.settings(); }
    std::string file() const { return test_support::readFile(dir / pacing_file_name); }

    fs::path dir;
    std::unique_ptr<DeskState> desk;
};

TEST_F(PacingWindowTest, SettingsTypedInAreSavedUsedAndShownAgain)
{
    test_support::writeFile(dir / pacing_file_name, "# kept by hand\n" + std::string(last().name) + " budget=7\n");
    PacingWindow form(*desk);
    form.open();
    // What the file holds is shown.
    EXPECT_TRUE(on(form, last())->isChecked());
    EXPECT_EQ(field(form, last(), "每日上限")->text(), QStringLiteral("7"));
    EXPECT_FALSE(on(form, first())->isChecked());
    EXPECT_FALSE(field(form, first(), "抖动")->isEnabled());

    on(form, first())->setChecked(true);
    EXPECT_TRUE(field(form, first(), "抖动")->isEnabled());
    field(form, first(), "抖动")->setText(QStringLiteral("0.2"));
    field(form, first(), "放慢倍数")->setText(QStringLiteral("2"));
    field(form, first(), "放慢上限")->setText(QStringLiteral("8"));
    field(form, first(), "恢复页数")->setText(QStringLiteral(" 20 "));
    field(form, first(), "每日上限")->setText(QStringLiteral("300"));
    on(form, last())->setChecked(false);  // its line goes, its budget with it
    clickSave(form);
    EXPECT_EQ(form.problem(), QString());
    EXPECT_FALSE(form.isVisible()) << "saved, the form closes";

    const PacingSettings wanted = *pacingFromText("jitter=0.2 backoff=2 backoff-cap=8 backoff-reset=20 budget=300");
    EXPECT_EQ(file(), "# kept by hand\n" + std::string(first().name) + " " + toText(wanted) + "\n");
    // The platforms' next waits and runs use them.
    EXPECT_EQ(pacerOf(first()), wanted);
    EXPECT_EQ(pacerOf(last()), PacingSettings{});

    // A form opened again shows what was saved.
    PacingWindow again(*desk);
    EXPECT_TRUE(on(again, first())->isChecked());
    EXPECT_EQ(field(again, first(), "抖动")->text(), QStringLiteral("0.2"));
    EXPECT_EQ(field(again, first(), "放慢倍数")->text(), QStringLiteral("2"));
    EXPECT_EQ(field(again, first(), "放慢上限")->text(), QStringLiteral("8"));
    EXPECT_EQ(field(again, first(), "恢复页数")->text(), QStringLiteral("20"));
    EXPECT_EQ(field(again, first(), "每日上限")->text(), QStringLiteral("300"));
    EXPECT_FALSE(on(again, last())->isChecked());
    EXPECT_EQ(field(again, last(), "每日上限")->text(), QString());
}

TEST_F(PacingWindowTest, BadSettingsAreRefusedWithTheFilesMessageAndNothingChanges)
{
    const std::string kept = std::string(first().name) + " budget=5\n";
    test_support::writeFile(dir / pacing_file_name, kept);
    desk->of(first().platform).pacer.setSettings(*pacingFromText("budget=5"));

    struct Case {
        std::vector<std::pair<const char*, const char*>> fields;  // typed into the first platform's row
        std::string fileLine;  // the same settings in pacing.ini, for the reader's message
    };
    const std::vector<Case> cases{
        {{{"每日上限", "0"}}, "budget=0"},
        {{{"抖动", "1.5"}}, "jitter=1.5"},
        {{{"抖动", "-0.1"}}, "jitter=-0.1"},
        {{{"放慢倍数", "50"}, {"恢复页数", "3"}}, "backoff=50 backoff-reset=3"},
        {{{"放慢倍数", "2"}}, "backoff=2"},  // no reset: the back-off would never end
        {{{"放慢倍数", "2"}, {"放慢上限", "1.5"}, {"恢复页数", "3"}}, "backoff=2 backoff-cap=1.5 backoff-reset=3"},
        {{{"放慢倍数", "2"}, {"恢复页数", "2.5"}}, "backoff=2 backoff-reset=2.5"},
        {{{"每日上限", "很多"}}, "budget=很多"},
    };
    auto refused = [&](PacingWindow& form) {
        form.open();
        clickSave(form);
        EXPECT_TRUE(form.isVisible()) << "refused, the form stays open";
        EXPECT_EQ(file(), kept) << "nothing saved";
        EXPECT_EQ(pacerOf(first()), *pacingFromText("budget=5"));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileLine);
        PacingWindow form(*desk);
        for (const auto& [what, text] : c.fields)
            field(form, first(), what)->setText(QString::fromUtf8(text));
        refused(form);

        // The file's reader says the same of the same settings.
        test_support::writeFile(dir / "reader" / pacing_file_name, std::string(first().name) + " " + c.fileLine + "\n");
        const auto read = read_pacing_file((dir / "reader").string());
        ASSERT_FALSE(read);
        const std::string said = read.error().substr(read.error().find(": ", read.error().find(" line ")) + 2);
        EXPECT_EQ(form.problem().toStdString(), std::string(first().label) + "：" + said);
    }

    // A field is one setting: a space cannot slip a second one in.
    PacingWindow form(*desk);
    field(form, first(), "抖动")->setText(QStringLiteral("0.2 budget=1"));
    refused(form);
    EXPECT_NE(form.problem().indexOf(QStringLiteral("cannot read the pacing setting \"jitter=0.2 budget=1\"")), -1)
        << form.problem().toStdString();
}

TEST_F(PacingWindowTest, AFileThatCannotBeReadIsNamedAndReplacedBySaving)
{
    test_support::writeFile(dir / pacing_file_name, "# hand-written\n" + std::string(first().name) + " speed=3\n");
    PacingWindow form(*desk);
    EXPECT_NE(form.problem().indexOf(QStringLiteral("unknown pacing setting \"speed\"")), -1)
        << form.problem().toStdString();
    EXPECT_FALSE(on(form, first())->isChecked());

    on(form, first())->setChecked(true);
    field(form, first(), "每日上限")->setText(QStringLiteral("12"));
    EXPECT_TRUE(form.save()) << form.problem().toStdString();
    EXPECT_EQ(form.problem(), QString());
    EXPECT_EQ(file(), "# hand-written\n" + std::string(first().name) + " budget=12\n");
    EXPECT_EQ(pacerOf(first()).dailyPageBudget, 12);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
