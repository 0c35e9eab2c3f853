// The records a store holds, found by their fingerprint and, for links, by
// the keys they cover; and the order in which they are forgotten.
//
// Each record's data is held once: the hash set holds slot numbers, not keys,
// and a link's shorter keys are found by hashing the key's beginnings where a
// label or path boundary follows, not through a tree of copies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "classification_server.hpp"

namespace quorvane::standins::classification_server {

// Whether a link record covers a longer key: the key continues it with a
// path ("/"), or, for a host without a path that holds at least the key's
// registrable domain, with a subdomain ("."); a public suffix ("uk.co")
// covers no other site. Equal keys cover each other.
bool covers(std::string_view record, std::string_view key) noexcept;

// How long the key's registrable domain is (its public suffix and one label
// more, from the Public Suffix List), the key's labels being reversed: 8 for
// "com.mail.www/x", 9 for "uk.co.bbc.www/news"; the whole host when it has
// none (it is a public suffix itself, or an address).
std::size_t registrable_length(std::string_view key) noexcept;

// Who asked or told: the identity kind and user of the request.
using identity_type = std::uint64_t;
constexpr identity_type identity_of(std::uint32_t kind, std::uint32_t user) {
    return identity_type{kind} << 32 | user;
}

// What one identity did with one record: the messages carrying it that it
// looked up and reported, and whether it revoked it without a report of its
// own to take back.
struct voter_type {
    identity_type who = 0;
    std::uint32_t seen = 0;
    std::uint16_t reported = 0;
    bool revoked = false;
    // It saw the record in mail it did not report, or said it is not spam.
    bool unreported() const { return seen > reported || revoked; }
    bool operator==(const voter_type&) const = default;
};

// A learned record as a store file or journal keeps it: the identity whose
// request made it, a stamp that orders its states (a later state has a
// larger one), and its identities. Records of older files carry neither:
// their counts stay as they were, counted for nobody in particular.
struct stored_record {
    record_type record;
    identity_type owner = 0;
    std::uint64_t stamp = 0;
    std::vector<voter_type> voters;
    bool versioned = false;  // it carries owner, stamp and identities
};

class record_index {
public:
    static constexpr std::uint32_t none = 0xFFFFFFFF;
    // Eviction tiers: seen-only records by how often they were seen, then
    // records that answer (reported or revoked), likewise.
    static constexpr int tiers_per_kind = 8;
    static constexpr int tiers = 2 * tiers_per_kind;

    record_index();
    record_index(const record_index&) = delete;
    record_index& operator=(const record_index&) = delete;

    // The slot of the record of exactly this fingerprint, or none.
    std::uint32_t find(std::uint32_t category, std::string_view data) const;
    // Calls visit(slot) for each record of a link that covers the key,
    // shortest first; only the key's first `longest` bytes are looked at.
    void covering(std::string_view key, std::size_t longest,
                  const std::function<void(std::uint32_t)>& visit) const;
    // A new record for the fingerprint (which must not be present), held by
    // the identity whose request made it.
    std::uint32_t insert(std::uint32_t category, std::string data, identity_type owner = 0);
    void erase(std::uint32_t slot);

    record_type& record(std::uint32_t slot) { return slots_[slot].record; }
    const record_type& record(std::uint32_t slot) const { return slots_[slot].record; }
    identity_type owner(std::uint32_t slot) const { return slots_[slot].owner; }
    // The identities that counted against the record, in the order of their
    // numbers.
    std::span<const voter_type> voters(std::uint32_t slot) const {
        return slots_[slot].voters.view(slots_[slot].has_one);
    }
    // The identity's entry, made when missing; null when the record holds
    // as many as it may.
    voter_type* voter(std::uint32_t slot, identity_type who);
    const voter_type* find_voter(std::uint32_t slot, identity_type who) const;
    // What the identities' entries add up to.
    struct tally_type {
        std::uint32_t reporters = 0, revokers = 0, unreported = 0;  // at most most_voters
        std::uint64_t seen = 0;
    };
    tally_type tally(std::uint32_t slot) const;
    // Changes the identity's entry (made when missing), keeping the tally;
    // false when there is no room for it.
    template <class Change>
    bool change_voter(std::uint32_t slot, identity_type who, Change&& change) {
        voter_type* entry = voter(slot, who);
        if (entry == nullptr) return false;
        auto& many = slots_[slot].voters.many;
        if (many) count(many->tally, *entry, -1);
        change(*entry);
        if (many) count(many->tally, *entry, 1);
        return true;
    }
    std::uint64_t& stamp(std::uint32_t slot) { return slots_[slot].stamp; }
    std::uint64_t stamp(std::uint32_t slot) const { return slots_[slot].stamp; }
    // Replaces the entries (as read back from a file).
    void set_voters(std::uint32_t slot, std::vector<voter_type> voters);
    static constexpr std::size_t most_voters = 4096;
    // The request that last counted against the record.
    std::uint64_t& counted_in(std::uint32_t slot) { return slots_[slot].counted_in; }

    // Puts the record last (most recently used) in the tier its counts give.
    void touch(std::uint32_t slot);
    // The record to forget first, or none: the least useful of the identity
    // that holds the most, so no identity can push out another's records
    // while it holds more than they do.
    std::uint32_t least_useful() const;

    std::size_t size() const { return set_.size(); }
    // Makes room in the hash set for so many records at once, so that
    // growing to them never rehashes the whole set in one call.
    void reserve(std::size_t records) { set_.reserve(records); }
    // The fingerprint data and the identities' entries held.
    std::size_t data_bytes() const { return data_bytes_; }
    // Slots run from 0 to this, some of them free; a slot's number never
    // changes while its record lives, so a walk can resume where it stopped.
    std::size_t slot_count() const { return slots_.size(); }
    bool live(std::uint32_t slot) const { return slots_[slot].live; }

private:
    // The identities' entries in the order of their numbers: most records
    // have one, held in place; more go to a vector of their own, with what
    // they add up to.
    struct many_type {
        std::vector<voter_type> entries;
        tally_type tally;
    };
    struct voters_type {
        voter_type one;
        std::unique_ptr<many_type> many;
        std::span<const voter_type> view(bool has_one) const {
            if (many) return many->entries;
            return {&one, has_one ? 1u : 0u};
        }
    };
    struct slot_type {
        record_type record;
        identity_type owner = 0;
        voters_type voters;
        std::uint64_t stamp = 0;
        std::uint64_t hash = 0;
        std::uint64_t counted_in = 0;
        std::uint32_t previous = none, next = none;  // in its tier, or in the free list
        std::int8_t tier = -1;
        bool live = false;
        bool has_one = false;  // voters.one is an identity's
    };
    struct probe {
        std::uint32_t category;
        std::string_view data;
        std::uint64_t hash;
    };
    struct hasher {
        using is_transparent = void;
        const record_index* owner;
        std::size_t operator()(std::uint32_t slot) const { return owner->slots_[slot].hash; }
        std::size_t operator()(const probe& p) const { return p.hash; }
    };
    struct equal {
        using is_transparent = void;
        const record_index* owner;
        bool operator()(std::uint32_t a, std::uint32_t b) const { return a == b; }
        bool operator()(const probe& p, std::uint32_t slot) const {
            const auto& r = owner->slots_[slot].record;
            return r.category == p.category && r.data == p.data;
        }
        bool operator()(std::uint32_t slot, const probe& p) const { return (*this)(p, slot); }
    };

    // An identity's records, by tier, and what they cost.
    struct holder_type {
        std::array<std::uint32_t, tiers> first, last;
        std::size_t cost = 0;
        holder_type() {
            first.fill(none);
            last.fill(none);
        }
    };

    int tier_of(const record_type& record) const;
    void unlink(std::uint32_t slot);
    static std::size_t cost_of(const slot_type& slot);
    static void count(tally_type& tally, const voter_type& voter, int sign);
    void charge(const slot_type& slot, std::ptrdiff_t bytes);

    std::deque<slot_type> slots_;
    std::uint32_t free_ = none;  // first free slot
    std::unordered_set<std::uint32_t, hasher, equal> set_;
    std::unordered_map<identity_type, holder_type> holders_;
    std::set<std::pair<std::size_t, identity_type>> by_cost_;  // of holders_
    std::size_t data_bytes_ = 0;
};

}  // namespace quorvane::standins::classification_server
