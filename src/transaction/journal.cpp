/*
 * Builds journal records and turns each into one line of JSON. The state is stored through set()
 * like any other field, so the sorted map decides where it appears: Starting with index 3 gives
 * {"index":3,"state":"starting"}.
 */
#include "transaction/journal.h"

#include <fmt/format.h>

#include "core/json_text.h"
#include "core/unicode_case.h"

namespace vorpa::transaction {

std::string_view journal_state_word(JournalState state) {
    switch (state) {
        case JournalState::Staging: return "staging";
        case JournalState::Validated: return "validated";
        case JournalState::Prepared: return "prepared";
        case JournalState::Applying: return "applying";
        case JournalState::Starting: return "starting";
        case JournalState::Applied: return "applied";
        case JournalState::Committed: return "committed";
        case JournalState::RolledBack: return "rolled_back";
        case JournalState::RecoveryRequired: return "recovery_required";
        case JournalState::RegistrationRecoveryRequired: return "registration_recovery_required";
        case JournalState::PublishedPendingRegistration: return "published_pending_registration";
        case JournalState::RegistrationCommitted: return "registration_committed";
        case JournalState::PublicationRolledBack: return "publication_rolled_back";
        case JournalState::PublicationRecoveryRequired: return "publication_recovery_required";
    }
    // Reached only by a value outside the enumerators; its record would carry an empty state.
    return "";
}

JournalRecord::JournalRecord(JournalState state) { set("state", std::string(journal_state_word(state))); }

JournalRecord& JournalRecord::set(std::string key, Value value) {
    // Replaces an earlier value of the key, so setting "state" again overrides the constructor's
    // word and no key appears twice.
    fields_.insert_or_assign(std::move(key), std::move(value));
    return *this;
}

std::string json_quote(std::string_view text) {
    std::string out;
    json::append_json_string(out, text);
    return out;
}

std::string JournalRecord::line() const {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : fields_) {
        if (!first) out += ',';
        first = false;
        out += json_quote(key);
        out += ':';
        if (std::holds_alternative<std::nullptr_t>(value)) {
            out += "null";
        } else if (const auto* number = std::get_if<std::uint64_t>(&value)) {
            out += std::to_string(*number);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            out += json_quote(*text);
        } else {
            // The list is the one alternative left; a type added to Value needs its own branch
            // above, or std::get throws here. An empty list gives [], as for "errors" after a
            // clean rollback.
            out += '[';
            const auto& items = std::get<std::vector<std::string>>(value);
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i) out += ',';
                out += json_quote(items[i]);
            }
            out += ']';
        }
    }
    // The newline belongs to the record: append_journal joins several lines with no separator of
    // its own.
    out += "}\n";
    return out;
}

}  // namespace vorpa::transaction
