// The step list: steps apply in order, a failure undoes what was applied in the order the list
// declares, an undo that leaves something behind says so, and a fault armed on a step's word
// fails exactly that step before it changes anything.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "transaction/step_list.h"
#include "transaction_fixture.h"

namespace vorpa::transaction {
namespace {

using testing::last_journal_line;
using testing::snapshot;
using testing::Tree;

// A real file that the step creates; its undo deletes it, or reports that it cannot (a file
// name in a directory that was made read-only meanwhile).
class MarkerFileStep : public Step {
public:
    MarkerFileStep(fs::path path, std::string word, std::vector<std::string>& log, bool fails = false)
        : path_(std::move(path)), word_(std::move(word)), log_(log), fails_(fails) {}
    std::string_view word() const override { return word_; }
    Status apply() override {
        log_.push_back("apply " + path_to_utf8(path_.filename()));
        test::write_file(path_, word_);
        if (fails_) return fail("apply failed " + path_to_utf8(path_.filename()));
        return {};
    }
    void undo(std::vector<std::string>& errors) override {
        log_.push_back("undo " + path_to_utf8(path_.filename()));
        std::error_code ec;
        if (!fs::remove(path_, ec) || ec) errors.push_back("left " + path_to_utf8(path_.filename()));
    }

private:
    fs::path path_;
    std::string word_;
    std::vector<std::string>& log_;
    bool fails_;
};

class StepListTest : public testing::TransactionTest {
protected:
    ~StepListTest() override { clear_step_faults(); }
    std::vector<std::string> log_;
};

TEST_F(StepListTest, AFailureUndoesTheStepsThatBeganLastFirstAndNothingAfter) {
    StepList steps;
    steps.add<MarkerFileStep>(root_ / "a", "one", log_);
    steps.add<MarkerFileStep>(root_ / "b", "two", log_);
    steps.add<MarkerFileStep>(root_ / "c", "three", log_, /*fails=*/true);
    steps.add<MarkerFileStep>(root_ / "d", "four", log_);
    EXPECT_FALSE(steps.entered());
    EXPECT_EQ(steps.apply().error(), "apply failed c");
    EXPECT_TRUE(steps.entered());
    // The failing step may have changed something half-way: it is undone too, first.
    EXPECT_TRUE(steps.undo().empty());
    EXPECT_EQ(log_, (std::vector<std::string>{"apply a", "apply b", "apply c", "undo c", "undo b", "undo a"}));
    EXPECT_TRUE(snapshot(root_).empty());
}

TEST_F(StepListTest, AnIncompleteUndoGoesOnAndListsWhatStayed) {
    StepList steps;
    steps.add<MarkerFileStep>(root_ / "a", "one", log_);
    steps.add<MarkerFileStep>(root_ / "b", "two", log_);
    ASSERT_TRUE(steps.apply().ok());
    fs::remove(root_ / "b");  // somebody else took it away: its undo cannot delete it
    std::vector<std::string> after;
    steps.set_after_undo([&](std::vector<std::string>& errors) { after = errors; });
    EXPECT_EQ(steps.undo(), std::vector<std::string>{"left b"});
    EXPECT_EQ(after, std::vector<std::string>{"left b"});
    EXPECT_FALSE(fs::exists(root_ / "a")) << "the undo went on after the failure";
}

TEST_F(StepListTest, AListThatUndoesEveryStepFollowsItsDeclaredOrder) {
    StepList steps;
    auto& first = steps.add<MarkerFileStep>(root_ / "a", "one", log_);
    steps.add<MarkerFileStep>(root_ / "b", "two", log_, /*fails=*/true);
    auto& third = steps.add<MarkerFileStep>(root_ / "c", "three", log_);
    auto& fourth = steps.add<MarkerFileStep>(root_ / "d", "four", log_);
    steps.set_undo_scope(StepList::UndoScope::EveryStep);
    steps.set_undo_order({&first, &fourth, &third});
    ASSERT_FALSE(steps.apply().ok());
    // Steps that never applied are asked too (their undo finds nothing); the undeclared one last.
    EXPECT_EQ(steps.undo(), (std::vector<std::string>{"left d", "left c"}));
    EXPECT_EQ(log_, (std::vector<std::string>{"apply a", "apply b", "undo a", "undo d", "undo c", "undo b"}));
}

TEST_F(StepListTest, AnArmedStepFaultFailsThatStepBeforeItChangesAnything) {
    StepList steps;
    steps.add<MarkerFileStep>(root_ / "a", "file", log_);
    steps.add<MarkerFileStep>(root_ / "b", "other", log_);
    steps.add<MarkerFileStep>(root_ / "c", "file", log_);
    arm_step_fault("file", 2);
    auto applied = steps.apply();
    ASSERT_FALSE(applied.ok());
    EXPECT_NE(applied.error().find("file"), std::string::npos) << applied.error();
    EXPECT_FALSE(fs::exists(root_ / "c"));
    EXPECT_EQ(applied_step_words(), (std::vector<std::string>{"file", "other", "file"}));
    // The failing step began, so it is asked too; it finds nothing to undo.
    EXPECT_EQ(steps.undo(), std::vector<std::string>{"left c"});
    EXPECT_EQ(log_, (std::vector<std::string>{"apply a", "apply b", "undo c", "undo b", "undo a"}));
    EXPECT_TRUE(snapshot(root_).empty());
}

// The transaction's file steps, swept through the list: every step fails in turn, and the
// rollback puts the root back exactly and journals "rolled_back".
TEST_F(StepListTest, EveryFileStepKindOfATransactionIsSweptThroughItsList) {
    fs::create_directories(root_ / "app");
    test::write_file(root_ / "app" / "main.dll", "old main");
    test::write_file(root_ / "app" / "obsolete.dll", "obsolete");
    const Tree start = snapshot(root_);
    auto run = [&](std::optional<std::pair<std::string, int>> fault) -> std::pair<Status, fs::path> {
        auto tx = begin_transaction(root_);
        EXPECT_TRUE(tx.ok());
        tx->operations = {
            {.relative = "app/main.dll", .staged = stage(*tx, "0.data", "new main")},
            {.relative = "resources/deep/new.dll", .staged = stage(*tx, "1.data", "brand new")},
            {.relative = "app/obsolete.dll"},
            {.relative = "resources/assets/icons", .is_directory = true},
        };
        EXPECT_TRUE(prepare_operations(*tx).ok());
        clear_step_faults();
        if (fault) arm_step_fault(fault->first, fault->second);
        StepList files = file_steps(*tx);
        Status applied = files.apply();
        if (!applied) {
            EXPECT_TRUE(files.undo().empty());
        }
        fs::path dir = tx->transaction_dir;
        (void)finish_transaction(std::move(*tx), std::nullopt);
        return {applied, dir};
    };

    auto [clean, clean_dir] = run(std::nullopt);
    ASSERT_TRUE(clean.ok());
    const std::vector<std::string> words = applied_step_words();
    EXPECT_EQ(words, (std::vector<std::string>{"created_directories", "write", "write", "delete", "directory"}));
    fs::remove_all(root_);
    fs::create_directories(root_ / "app");
    test::write_file(root_ / "app" / "main.dll", "old main");
    test::write_file(root_ / "app" / "obsolete.dll", "obsolete");

    std::map<std::string, int> seen;
    for (const std::string& word : words) {
        const int nth = ++seen[word];
        SCOPED_TRACE(fmt::format("{} #{}", word, nth));
        auto [applied, dir] = run(std::make_pair(word, nth));
        EXPECT_FALSE(applied.ok());
        EXPECT_EQ(snapshot(root_), start);
        EXPECT_EQ(last_journal_line(dir), R"({"errors":[],"state":"rolled_back"})");
    }
}

}  // namespace
}  // namespace vorpa::transaction
