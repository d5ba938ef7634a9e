#pragma once
// Steps applied in order by one list. After a failure the list undoes what it applied: by
// default the steps whose apply began, last first (a failing step included, as it may have
// changed something half-way). A list whose steps put their area back from a snapshot taken
// before (the registration) undoes every step once the list was entered, in the order it
// declares. The caller learns whether the undo was complete from the texts it returns.
//
// Fault sweeps walk the list: a test can make the nth apply of a step with a given word fail
// before the step changes anything, so that a failure at every kind of step of a plan, and the
// undo of everything before it, is swept without a test of its own. (Failures half-way through
// a step are swept at the level of the file and registry calls.)
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "transaction/step.h"

namespace vorpa::transaction {

class StepList {
public:
    enum class UndoScope {
        Entered,    // the steps whose apply began
        EveryStep,  // every step, applied or not: steps that put their area back from a snapshot
    };

    StepList() = default;
    StepList(StepList&&) = default;
    StepList& operator=(StepList&&) = default;

    template <class S, class... Args>
    S& add(Args&&... args) {
        auto step = std::make_unique<S>(std::forward<Args>(args)...);
        S& added = *step;
        steps_.push_back(std::move(step));
        return added;
    }
    void add(std::unique_ptr<Step> step) { steps_.push_back(std::move(step)); }

    std::size_t size() const { return steps_.size(); }
    Step& at(std::size_t index) { return *steps_[index]; }

    void set_undo_scope(UndoScope scope) { scope_ = scope; }
    // The steps named here are undone first, in this order; the others after them, last first.
    void set_undo_order(std::vector<const Step*> order) { undo_order_ = std::move(order); }
    // Runs after an undo with the texts of what was not undone (it may add its own).
    void set_after_undo(std::function<void(std::vector<std::string>&)> after) { after_undo_ = std::move(after); }

    // Every step's prepare, in order; the first failure stops.
    Status prepare();
    // Applies the steps not applied yet, in order; the first failure stops.
    Status apply();
    // Applies step `index` alone (the steps before it are the caller's business).
    Status apply_one(std::size_t index);
    // Whether an apply began.
    bool entered() const { return !entered_steps_.empty(); }

    // Undoes as the scope says; what could not be undone, empty when the undo was complete.
    std::vector<std::string> undo();

private:
    std::vector<std::unique_ptr<Step>> steps_;
    std::vector<bool> began_;
    std::vector<std::size_t> entered_steps_;
    std::size_t next_ = 0;
    UndoScope scope_ = UndoScope::Entered;
    std::vector<const Step*> undo_order_;
    std::function<void(std::vector<std::string>&)> after_undo_;
};

// The texts of an undo joined by separator, for its one message.
std::string join_texts(const std::vector<std::string>& texts, std::string_view separator);

// Applies one step on its own (a step outside any list), through the same fault hook.
Status apply_step(Step& step);

// Test-only: the nth (1-based) apply of a step with this word from now on fails before the step
// changes anything.
void arm_step_fault(std::string_view word, int nth);
void clear_step_faults();
// The words of the steps that step lists applied since the last arm or clear, in order.
std::vector<std::string> applied_step_words();

}  // namespace vorpa::transaction
