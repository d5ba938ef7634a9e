#pragma once
// Records of the transaction journal journal.jsonl: one compact JSON object a line, keys in
// byte order, non-ASCII text as itself, only the escapes JSON requires. The journal is for
// people who repair an interrupted installation by hand; nothing reads it back.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorpa::transaction {

enum class JournalState {
    Staging,
    Validated,
    Prepared,
    Applying,
    Starting,
    Applied,
    Committed,
    RolledBack,
    RecoveryRequired,
    RegistrationRecoveryRequired,
    PublishedPendingRegistration,
    RegistrationCommitted,
    PublicationRolledBack,
    PublicationRecoveryRequired,
};

// "staging", "validated", ..., "publication_recovery_required".
std::string_view journal_state_word(JournalState state);

class JournalRecord {
public:
    using Value = std::variant<std::nullptr_t, std::uint64_t, std::string, std::vector<std::string>>;

    JournalRecord() = default;
    // {"state": word}
    explicit JournalRecord(JournalState state);

    // Sets a field (replacing one of the same key); chainable.
    JournalRecord& set(std::string key, Value value);
    // The compact JSON text followed by "\n". Text that is not valid UTF-8 is written with
    // U+FFFD in place of each invalid sequence, so the journal stays UTF-8.
    std::string line() const;

private:
    std::map<std::string, Value> fields_;  // std::string orders bytes as unsigned: byte order
};

// JSON string literal of a UTF-8 text, quotes included.
std::string json_quote(std::string_view text);

}  // namespace vorpa::transaction
