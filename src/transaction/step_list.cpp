/*
 * Runs steps forward and back by index, passing each apply through a process-wide fault hook that
 * can fail it beforehand. apply_one notes an index in entered_steps_ before the step runs, and
 * undo builds its order from that record or from the whole list. next_ moves on only after a
 * success, so a repeated apply() starts again at the step that failed.
 */
#include "transaction/step_list.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

namespace vorpa::transaction {
namespace {

struct StepFaults {
    std::mutex mutex;
    std::string word;
    int remaining = 0;
    std::vector<std::string> applied;
};

StepFaults& step_faults() {
    static StepFaults faults;
    return faults;
}

// Records an applied step; true when an armed fault makes it fail.
bool step_fault_fires(std::string_view word) {
    StepFaults& faults = step_faults();
    std::lock_guard lock(faults.mutex);
    faults.applied.emplace_back(word);
    if (faults.remaining == 0 || faults.word != word) return false;
    // Only a matching word counts down. Armed with nth = 2, the first match leaves 1 and passes,
    // the second reaches 0 and fires; at 0 the fault stays quiet until it is armed again.
    return --faults.remaining == 0;
}

}  // namespace

void arm_step_fault(std::string_view word, int nth) {
    StepFaults& faults = step_faults();
    std::lock_guard lock(faults.mutex);
    faults.word = std::string(word);
    faults.remaining = nth;
    faults.applied.clear();
}

void clear_step_faults() {
    StepFaults& faults = step_faults();
    std::lock_guard lock(faults.mutex);
    faults.word.clear();
    faults.remaining = 0;
    faults.applied.clear();
}

std::vector<std::string> applied_step_words() {
    StepFaults& faults = step_faults();
    std::lock_guard lock(faults.mutex);
    return faults.applied;
}

std::string join_texts(const std::vector<std::string>& texts, std::string_view separator) {
    std::string joined;
    for (const std::string& text : texts) {
        if (!joined.empty()) joined += separator;
        joined += text;
    }
    return joined;
}

Status apply_step(Step& step) {
    if (step_fault_fires(step.word())) return fail(fmt::format("{}: 测试注入的失败", step.word()));
    return step.apply();
}

Status StepList::prepare() {
    for (auto& step : steps_) VORPA_TRY(step->prepare());
    return {};
}

Status StepList::apply_one(std::size_t index) {
    if (index >= steps_.size()) return fail(fmt::format("步骤序号无效: {}", index));
    if (began_.size() < steps_.size()) began_.resize(steps_.size(), false);
    // A second apply of the same index is not entered again, so undo visits the step once.
    if (!began_[index]) {
        began_[index] = true;
        entered_steps_.push_back(index);
    }
    return apply_step(*steps_[index]);
}

Status StepList::apply() {
    for (; next_ < steps_.size(); ++next_) VORPA_TRY(apply_one(next_));
    return {};
}

std::vector<std::string> StepList::undo() {
    std::vector<std::string> errors;
    std::vector<std::size_t> order;
    if (scope_ == UndoScope::Entered) {
        order.assign(entered_steps_.rbegin(), entered_steps_.rend());
    } else {
        for (std::size_t i = steps_.size(); i-- > 0;) order.push_back(i);
    }
    // The declared ones first, in their order; the rest keep theirs.
    std::vector<std::size_t> ordered;
    // A declared step outside the scope is skipped. With steps 0, 1, 2 entered and step 1
    // declared, the order 2, 1, 0 becomes 1, 2, 0.
    for (const Step* declared : undo_order_) {
        for (std::size_t index : order) {
            if (steps_[index].get() == declared) ordered.push_back(index);
        }
    }
    for (std::size_t index : order) {
        if (std::find(ordered.begin(), ordered.end(), index) == ordered.end()) ordered.push_back(index);
    }
    for (std::size_t index : ordered) steps_[index]->undo(errors);
    if (after_undo_) after_undo_(errors);
    return errors;
}

}  // namespace vorpa::transaction
