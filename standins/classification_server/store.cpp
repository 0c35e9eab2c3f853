#include "store.hpp"

#include <algorithm>
#include <span>
#include <unordered_map>
#include <utility>

namespace quorvane::standins::classification_server {

namespace {

bool is_link(std::uint32_t category) { return category == 64; }

// The fingerprint kinds the engine makes; others are neither learned nor
// counted, so a client cannot fill the store with kinds nothing reports.
bool is_known(std::uint32_t category) {
    return category == 0 || (category >= 2 && category <= 4) || category == 64;
}

// Whether a fingerprint may get a record of its own.
bool is_kept(const fingerprint_type& fingerprint) {
    return is_known(fingerprint.category) && !fingerprint.data.empty() &&
           (!is_link(fingerprint.category) ||
            fingerprint.data.size() <= learning_store::longest_link);
}

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A hash of the set of fingerprints, in whatever order they come, with who
// sent them and what they said. Kinds the store ignores are left out, so
// padding a message with them does not make it another.
std::uint64_t set_hash(const std::vector<fingerprint_type>& fingerprints, identity_type identity,
                       std::uint64_t purpose) {
    std::uint64_t sum = 0, count = 0;
    for (const auto& fingerprint : fingerprints) {
        if (!is_known(fingerprint.category)) continue;
        sum += mix(std::hash<std::string>{}(fingerprint.data) ^ mix(fingerprint.category));
        ++count;
    }
    return mix(sum ^ mix(count) ^ mix(identity) ^ mix(purpose + 0x51));
}

constexpr std::uint64_t sighting = 0, report = 1, revoke_purpose = 2;

}  // namespace

bool learning_store::is_configured(const record_type& record) const {
    return operator_ids_.count(record.id) != 0;
}

std::uint64_t answered_revokes(const record_type& record, const record_index::tally_type& tally,
                               std::int64_t own_change) {
    // Counts an older store kept for nobody in particular.
    const std::uint64_t reports = record.reports - tally.reporters;
    const std::uint64_t sightings = record.lookups - tally.seen;
    const std::uint64_t unreported = sightings > reports ? sightings - reports : 0;
    const std::uint64_t against = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(tally.unreported) + own_change +
        static_cast<std::int64_t>(record.revokes - tally.revokers + (unreported + 7) / 8));
    const std::uint64_t tolerated = record.reports / 8;
    return against > tolerated ? against - tolerated : 0;
}

bool learning_store::recent_type::remember(std::uint64_t hash) {
    if (!set_.insert(hash).second) return false;
    order_.push_back(hash);
    if (order_.size() > limit_) {
        set_.erase(order_.front());
        order_.pop_front();
    }
    return true;
}

learning_store::learning_store(std::size_t capacity, std::size_t capacity_bytes)
    : capacity_(std::max<std::size_t>(capacity, 1)), capacity_bytes_(capacity_bytes) {}

std::uint64_t learning_store::next_id() {
    while (operator_ids_.count(next_id_) != 0) ++next_id_;
    return next_id_++;
}

std::uint32_t learning_store::find_or_make(const fingerprint_type& fingerprint,
                                           identity_type owner) {
    std::uint32_t slot = index_.find(fingerprint.category, fingerprint.data);
    if (slot == record_index::none) {
        slot = index_.insert(fingerprint.category, fingerprint.data, owner);
        index_.record(slot).id = next_id();
    }
    return slot;
}

stored_record learning_store::stored(std::uint32_t slot) const {
    const auto voters = index_.voters(slot);
    return {index_.record(slot),
            index_.owner(slot),
            index_.stamp(slot),
            {voters.begin(), voters.end()},
            true};
}

// A record's whole state from a file, unless its identities do not add up
// to its counts (then its counts alone, for nobody in particular).
void learning_store::replace(std::uint32_t slot, const stored_record& stored) {
    record_type& known = index_.record(slot);
    const std::uint64_t id = known.id;
    known = stored.record;
    known.id = id;
    index_.set_voters(slot, stored.versioned ? stored.voters : std::vector<voter_type>{});
    const auto tally = index_.tally(slot);
    if (tally.reporters > known.reports || tally.revokers > known.revokes ||
        tally.seen > known.lookups)
        index_.set_voters(slot, {});
    index_.stamp(slot) = stored.stamp;
    stamp_ = std::max(stamp_, stored.stamp);
}

void learning_store::configure(record_type record) {
    std::uint32_t slot = configured_.find(record.category, record.data);
    if (slot == record_index::none) slot = configured_.insert(record.category, record.data);
    configured_.record(slot) = record;
    operator_ids_.insert(record.id);
    next_id_ = std::max(next_id_, record.id + 1);
    for (std::size_t k = 0; k < index_.slot_count(); ++k) {
        const auto at = static_cast<std::uint32_t>(k);
        if (index_.live(at) && index_.record(at).id == record.id) {
            index_.record(at).id = next_id();
            changed_ = true;
        }
    }
}

void learning_store::restore(const std::vector<stored_record>& stored) {
    for (const auto& entry : stored) restore(entry);
    restored();
}

void learning_store::restore(const stored_record& entry) {
    const record_type& record = entry.record;
    if (!is_kept({record.category, record.data})) return;
    const std::uint32_t slot = find_or_make({record.category, record.data}, entry.owner);
    replace(slot, entry);
    if (operator_ids_.count(record.id) == 0) index_.record(slot).id = record.id;
    next_id_ = std::max(next_id_, index_.record(slot).id + 1);
    index_.touch(slot);
}

void learning_store::restored() {
    // Ids stay unique and apart from the operator's: a reply may not carry
    // one twice. Of records read with the same id, the first keeps it.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> ids;
    ids.reserve(index_.size());
    for (std::size_t k = 0; k < index_.slot_count(); ++k) {
        const auto slot = static_cast<std::uint32_t>(k);
        if (index_.live(slot)) ids.emplace_back(index_.record(slot).id, slot);
    }
    std::sort(ids.begin(), ids.end());
    for (std::size_t k = 1; k < ids.size(); ++k)
        if (ids[k].first == ids[k - 1].first) index_.record(ids[k].second).id = next_id();
    forget_least_useful();
}

void learning_store::merge(const stored_record& journaled) {
    const record_type& line = journaled.record;
    if (!is_kept({line.category, line.data})) return;
    const bool known = index_.find(line.category, line.data) != record_index::none;
    const std::uint32_t slot = find_or_make({line.category, line.data}, journaled.owner);
    record_type& record = index_.record(slot);
    if (!known && operator_ids_.count(line.id) == 0) {
        record.id = line.id;
        next_id_ = std::max(next_id_, line.id + 1);
    }
    if (journaled.versioned) {
        if (!known || journaled.stamp > index_.stamp(slot)) replace(slot, journaled);
    } else {
        record.reports = std::max(record.reports, line.reports);
        record.revokes = std::max(record.revokes, line.revokes);
        record.touches = std::max(record.touches, line.touches);
        record.lookups = std::max(record.lookups, line.lookups);
    }
    index_.touch(slot);
    changed_ = true;
    forget_least_useful();
}

void learning_store::matching(const fingerprint_type& fingerprint,
                              std::vector<std::uint32_t>& slots) const {
    if (!is_link(fingerprint.category)) {
        const std::uint32_t slot = index_.find(fingerprint.category, fingerprint.data);
        if (slot != record_index::none) slots.push_back(slot);
        return;
    }
    index_.covering(fingerprint.data, longest_link,
                    [&](std::uint32_t slot) { slots.push_back(slot); });
}

std::optional<record_type> learning_store::answer(const fingerprint_type& fingerprint,
                                                  std::span<const std::uint32_t> slots,
                                                  identity_type identity, bool again) const {
    if (configured_.size() != 0) {
        std::uint32_t mine = record_index::none;
        if (!is_link(fingerprint.category))
            mine = configured_.find(fingerprint.category, fingerprint.data);
        else
            configured_.covering(fingerprint.data, fingerprint.data.size(),
                                 [&](std::uint32_t slot) { mine = slot; });
        if (mine != record_index::none) return configured_.record(mine);
    }
    // The longest learned record that was reported or revoked.
    for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) {
        const record_type& record = index_.record(*slot);
        if (record.reports == 0 && record.revokes == 0) continue;
        record_type out = record;
        // Asked about again (a second look, a retry), a message is answered
        // as it was the first time: its own sighting is not yet known to be
        // unreported, as it may be reported next.
        std::int64_t own_change = 0;
        const voter_type* own = again ? index_.find_voter(*slot, identity) : nullptr;
        if (own != nullptr && own->seen > 0) {
            voter_type before = *own;
            --before.seen;
            own_change = std::int64_t{before.unreported()} - std::int64_t{own->unreported()};
        }
        out.revokes = answered_revokes(record, index_.tally(*slot), own_change);
        return out;
    }
    return std::nullopt;
}

template <class Count>
void learning_store::count_against(const fingerprint_type& fingerprint,
                                   std::span<const std::uint32_t> slots, identity_type identity,
                                   Count&& count) {
    const auto once = [&](std::uint32_t slot) {
        if (index_.counted_in(slot) == clock_) return;
        index_.counted_in(slot) = clock_;
        count(slot);
        index_.touch(slot);
    };
    // The fingerprint's own record, if known, is the last (the longest).
    bool own = false;
    for (const std::uint32_t slot : slots) {
        own |= index_.record(slot).data.size() == fingerprint.data.size();
        once(slot);
    }
    // (Made since the slots were found, by a copy of it earlier in the
    // lookup, it is found now.)
    if (!own && is_kept(fingerprint)) once(find_or_make(fingerprint, identity));
}

std::vector<std::optional<record_type>> learning_store::look_up(
    const std::vector<fingerprint_type>& fingerprints, identity_type identity) {
    ++clock_;
    const std::uint64_t set = set_hash(fingerprints, identity, sighting);
    const bool again = sightings_.contains(set);
    // Each fingerprint's learned records, found once for answering and
    // counting: slots[ends[k - 1], ends[k]) are fingerprint k's.
    std::vector<std::uint32_t> slots;
    std::vector<std::size_t> ends;
    ends.reserve(fingerprints.size());
    std::vector<std::optional<record_type>> found;
    found.reserve(fingerprints.size());
    std::unordered_set<std::uint64_t> answered;
    for (const auto& fingerprint : fingerprints) {
        const std::size_t begin = slots.size();
        matching(fingerprint, slots);
        ends.push_back(slots.size());
        auto known = answer(fingerprint, std::span(slots).subspan(begin), identity, again);
        if (known && !answered.insert(known->id).second) known.reset();
        found.push_back(std::move(known));
    }
    // A link reported by one identity may be a list's footer or a mail
    // service's ad that the spam merely carried: matched as it is, it
    // answers only a message that shares more than that with reported mail.
    // A sibling under it (another path, a subdomain) answers all the same.
    std::size_t matched = 0, kept = 0;
    for (std::size_t k = 0; k < fingerprints.size(); ++k) {
        kept += is_known(fingerprints[k].category);
        matched += found[k] && !is_configured(*found[k]);
    }
    if (matched * least_share < kept)
        for (std::size_t k = 0; k < fingerprints.size(); ++k) {
            auto& known = found[k];
            if (known && !is_configured(*known) && is_link(known->category) && known->reports < 2 &&
                known->data.size() == fingerprints[k].data.size())
                known.reset();
        }
    // Counted after answering, for the same reason; a message asked about
    // again is still one sighting.
    if (again) return found;
    sightings_.remember(set);
    for (std::size_t k = 0; k < fingerprints.size(); ++k) {
        if (!is_known(fingerprints[k].category)) continue;
        const std::size_t begin = k == 0 ? 0 : ends[k - 1];
        count_against(fingerprints[k], std::span(slots).subspan(begin, ends[k] - begin), identity,
                      [&](std::uint32_t slot) {
                          const bool counted =
                              index_.change_voter(slot, identity, [](voter_type& v) {
                                  if (v.seen != UINT32_MAX) ++v.seen;
                              });
                          if (counted) ++index_.record(slot).lookups;
                      });
        changed_ = true;
    }
    forget_least_useful();
    return found;
}

learning_store::learned_type learning_store::learn(
    const std::vector<fingerprint_type>& fingerprints, bool revoke, identity_type identity,
    std::vector<stored_record>* changed) {
    const std::uint64_t told = set_hash(fingerprints, identity, revoke ? revoke_purpose : report);
    if (!reports_.remember(told)) return learned_type::repeated;
    // A revoke takes the report of the same message back, and a report the
    // revoke: either may be told again afterwards.
    reports_.forget(set_hash(fingerprints, identity, revoke ? report : revoke_purpose));
    ++clock_;
    ++stamp_;
    lost_ = false;
    std::vector<std::uint32_t> slots, counted;
    for (const auto& fingerprint : fingerprints) {
        if (!is_known(fingerprint.category)) continue;
        slots.clear();
        matching(fingerprint, slots);
        count_against(fingerprint, slots, identity, [&](std::uint32_t slot) {
            record_type& record = index_.record(slot);
            index_.change_voter(slot, identity, [&](voter_type& v) {
                if (!revoke) {
                    // A report after the identity's own revoke takes the
                    // revoke back.
                    if (v.revoked) {
                        v.revoked = false;
                        --record.revokes;
                    }
                    if (v.reported == 0) ++record.reports;
                    if (v.reported != UINT16_MAX) ++v.reported;
                } else if (v.reported > 0) {
                    // Only the identity's own report is taken back.
                    if (--v.reported == 0) --record.reports;
                } else if (!v.revoked) {
                    v.revoked = true;
                    ++record.revokes;
                }
            });
            index_.stamp(slot) = stamp_;
            counted.push_back(slot);
        });
        changed_ = true;
    }
    forget_least_useful();
    if (lost_) {
        reports_.forget(told);
        return learned_type::not_kept;
    }
    if (changed != nullptr)
        for (const std::uint32_t slot : counted) changed->push_back(stored(slot));
    return learned_type::learned;
}

std::vector<std::pair<char, std::uint64_t>> learning_store::counted() const {
    std::vector<std::pair<char, std::uint64_t>> out;
    out.reserve(sightings_.order().size() + reports_.order().size());
    for (const auto hash : sightings_.order()) out.emplace_back('s', hash);
    for (const auto hash : reports_.order()) out.emplace_back('r', hash);
    return out;
}

void learning_store::recount(const std::vector<std::pair<char, std::uint64_t>>& counted) {
    for (const auto& [what, hash] : counted) (what == 's' ? sightings_ : reports_).remember(hash);
}

std::vector<record_type> learning_store::records() const {
    std::vector<record_type> out;
    out.reserve(index_.size());
    visit(0, index_.slot_count(),
          [&](const stored_record& stored) { out.push_back(stored.record); });
    std::sort(out.begin(), out.end(),
              [](const record_type& a, const record_type& b) { return a.id < b.id; });
    return out;
}

std::vector<stored_record> learning_store::stored_records() const {
    std::vector<stored_record> out;
    out.reserve(index_.size());
    visit(0, index_.slot_count(), [&](const stored_record& stored) { out.push_back(stored); });
    std::sort(out.begin(), out.end(), [](const stored_record& a, const stored_record& b) {
        return a.record.id < b.record.id;
    });
    return out;
}

std::size_t learning_store::visit(std::size_t from, std::size_t count,
                                  const std::function<void(const stored_record&)>& each) const {
    std::size_t seen = 0;
    for (std::size_t slot = from; slot < index_.slot_count(); ++slot) {
        if (!index_.live(static_cast<std::uint32_t>(slot))) continue;
        if (seen++ == count) return slot;
        each(stored(static_cast<std::uint32_t>(slot)));
    }
    return 0;
}

void learning_store::forget_least_useful() {
    while (index_.size() > capacity_ || index_.data_bytes() > capacity_bytes_) {
        const std::uint32_t slot = index_.least_useful();
        if (slot == record_index::none) return;
        lost_ |= index_.counted_in(slot) == clock_;
        index_.erase(slot);
        changed_ = true;
    }
}

}  // namespace quorvane::standins::classification_server
