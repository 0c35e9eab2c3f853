// What the stand-in knows about fingerprints: the records an operator gave
// it, and what it learned from the mail it was asked about and told of.
//
// It sees only the mail of the users who use it, and counts users, not
// requests: each record keeps, for every identity that counted against it,
// how many messages carrying it that identity looked up and reported, and
// whether it revoked it. An identity adds at most one to a record's reports,
// however many messages it reports; a revoke takes back only the revoking
// identity's own report (an identity that reported nothing says with it
// that the record is not spam).
//
// A message is looked up when it arrives and reported (or revoked) later, so
// an identity that looked up more messages carrying a record than it
// reported saw it in mail it did not report. Such identities, and those that
// revoked it, are answered as revokes (the engine counts one as eight
// reports), but only beyond one for every eight identities that reported
// it: a campaign that many users reported keeps its weight when a few
// others let a copy pass, while a mailing list's footer that the one user
// who reported it also sees in ordinary mail weighs next to nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "classification_server.hpp"
#include "record_index.hpp"

namespace quorvane::standins::classification_server {

class learning_store {
public:
    // Holds at most `capacity` learned records, of at most `capacity_bytes`
    // of fingerprint data and identities' entries; beyond either the least
    // useful are forgotten, from the records made by the identity that holds
    // the most (so one identity's flood pushes out its own records, never
    // others'): records only ever looked up before reported or revoked ones,
    // of each those seen least often, and of those the one unused longest.
    explicit learning_store(std::size_t capacity, std::size_t capacity_bytes = 128 << 20);
    learning_store(const learning_store&) = delete;
    learning_store& operator=(const learning_store&) = delete;

    // Links longer than this are neither learned nor counted (the engine's
    // keys stay far below it).
    static constexpr std::size_t longest_link = 1024;

    // An operator's record: answered as given ahead of anything learned,
    // never counted, forgotten or written. A learned record with its id gets
    // another.
    void configure(record_type record);
    // Records read back from the store file: they replace the ones known.
    void restore(const std::vector<stored_record>& stored);
    // The same one record at a time, then restored() once all are in.
    void restore(const stored_record& stored);
    void restored();
    // A record from the journal: a later state (a larger stamp) replaces the
    // one known; a record of an older journal, without a stamp, takes the
    // larger of each count. So a journal read twice, or over a store that
    // holds it, counts once.
    void merge(const stored_record& journaled);

    // The answer to each fingerprint of one lookup, in order: the operator's
    // record of the fingerprint, else the learned one (a link: the longest
    // that covers it) with its unreported sightings added to its revokes,
    // or nothing. An id answers at most one fingerprint of a lookup, since a
    // reply may not carry one id twice. Then counts the lookup as a sighting
    // of each fingerprint (and of each learned link that covers one), once
    // per identity and set of fingerprints.
    std::vector<std::optional<record_type>> look_up(
        const std::vector<fingerprint_type>& fingerprints, identity_type identity = 0);
    // Counts a reported (or revoked) message against each of its
    // fingerprints (and each learned link that covers one) for the
    // identity. The records it changed are appended to `changed`.
    enum class learned_type {
        learned,
        repeated,  // the identity told the same of this set before: nothing counted
        not_kept,  // a record it counted on had to be forgotten at once (the store is
                   // full of the identity's own): told again, it counts again
    };
    learned_type learn(const std::vector<fingerprint_type>& fingerprints, bool revoke,
                       identity_type identity = 0, std::vector<stored_record>* changed = nullptr);

    // The learned records, in the order of their ids.
    std::vector<record_type> records() const;
    // The same as a store file keeps them.
    std::vector<stored_record> stored_records() const;
    std::size_t size() const { return index_.size(); }
    // Makes room for the capacity's records at once (a server's store, whose
    // every call must stay short: growing would rehash them all in one).
    void reserve() { index_.reserve(capacity_); }
    std::size_t data_bytes() const { return index_.data_bytes(); }
    // Visits up to `count` learned records from slot `from` on; the slot to
    // go on from, or 0 when the walk is done. A walk in steps sees every
    // record that lived throughout, each once.
    std::size_t visit(std::size_t from, std::size_t count,
                      const std::function<void(const stored_record&)>& each) const;
    // What was counted already, as hashes of (identity, set) with a letter
    // saying of what ('s' sightings, 'r' reports and revokes), oldest
    // first; and the same taken back, after a restart.
    std::vector<std::pair<char, std::uint64_t>> counted() const;
    void recount(const std::vector<std::pair<char, std::uint64_t>>& counted);
    // True once the records changed since the last call.
    bool take_changed() { return std::exchange(changed_, false); }
    // Says the records changed, when writing them failed.
    void mark_changed() { changed_ = true; }

private:
    // A bounded memory of what was counted: hashes of (identity, set).
    class recent_type {
    public:
        explicit recent_type(std::size_t limit) : limit_(limit) {}
        // False when the hash is remembered already.
        bool remember(std::uint64_t hash);
        void forget(std::uint64_t hash) { set_.erase(hash); }
        bool contains(std::uint64_t hash) const { return set_.count(hash) != 0; }
        const std::deque<std::uint64_t>& order() const { return order_; }

    private:
        std::size_t limit_;
        std::unordered_set<std::uint64_t> set_;
        std::deque<std::uint64_t> order_;
    };

    // A link reported by one identity, matched as it is, answers only when
    // at least one in this many of the lookup's fingerprints found a
    // reported record.
    static constexpr std::size_t least_share = 10;

    std::uint32_t find_or_make(const fingerprint_type& fingerprint, identity_type owner);
    stored_record stored(std::uint32_t slot) const;
    void replace(std::uint32_t slot, const stored_record& stored);
    bool is_configured(const record_type& record) const;
    // Appends the slots of the learned records that match the fingerprint:
    // its own, and for a link each that covers it, shortest first.
    void matching(const fingerprint_type& fingerprint, std::vector<std::uint32_t>& slots) const;
    // The operator's record, else the longest of the matching ones that
    // answers; for a message seen before, without its own sighting.
    std::optional<record_type> answer(const fingerprint_type& fingerprint,
                                      std::span<const std::uint32_t> slots, identity_type identity,
                                      bool again) const;
    // Counts once per request against each matching record, and against a
    // new record of the fingerprint's own when it has none (made for the
    // identity).
    template <class Count>
    void count_against(const fingerprint_type& fingerprint, std::span<const std::uint32_t> slots,
                       identity_type identity, Count&& count);
    std::uint64_t next_id();
    void forget_least_useful();

    std::size_t capacity_;
    std::size_t capacity_bytes_;
    record_index index_;       // learned
    record_index configured_;  // the operator's
    std::unordered_set<std::uint64_t> operator_ids_;
    std::uint64_t clock_ = 0;  // one tick a request
    std::uint64_t stamp_ = 0;  // one tick a report or revoke, kept in the files
    bool lost_ = false;        // a record counted in this request was forgotten
    std::uint64_t next_id_ = 1;
    bool changed_ = false;
    recent_type sightings_{1 << 16};
    recent_type reports_{1 << 16};
};

// The revokes a record is answered with: the identities that saw it
// unreported or revoked it (and, of counts an older store kept for nobody
// in particular, its revokes and one for every eight sightings beyond its
// reports), less one for every eight identities that reported it.
std::uint64_t answered_revokes(const record_type& record, const record_index::tally_type& tally,
                               std::int64_t own_change = 0);

}  // namespace quorvane::standins::classification_server
