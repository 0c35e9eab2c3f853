#include "record_index.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

#include <libpsl.h>

namespace quorvane::standins::classification_server {

namespace {

constexpr std::uint64_t fnv_basis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnv_prime = 0x100000001b3ULL;

std::uint64_t hash_category(std::uint32_t category) {
    std::uint64_t hash = fnv_basis;
    for (int k = 0; k < 4; ++k) hash = (hash ^ ((category >> (8 * k)) & 0xFF)) * fnv_prime;
    return hash;
}

std::uint64_t hash_bytes(std::uint64_t hash, std::string_view data) {
    for (const char c : data) hash = (hash ^ static_cast<unsigned char>(c)) * fnv_prime;
    return hash;
}

constexpr std::uint32_t link = 64;

}  // namespace

namespace {

// Whether the key goes on after the record's length with a path, or (the
// record has no path) a subdomain; a record of one label goes on with
// nothing.
bool goes_on(std::string_view record, std::string_view key) noexcept {
    const bool path = record.find('/') != std::string_view::npos;
    if (!path && record.find('.') == std::string_view::npos) return false;
    const char next = key[record.size()];
    return next == '/' || (!path && next == '.' && record.size() >= registrable_length(key));
}

const psl_ctx_t* public_suffixes() {
    // The newer of the library's built-in list and the system's.
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest != nullptr ? latest : psl_builtin();
    }();
    return list;
}

}  // namespace

std::size_t registrable_length(std::string_view key) noexcept {
    const std::size_t host = std::min(key.find('/'), key.size());
    // The host's labels in their usual order: "com.example.www" is
    // "www.example.com".
    std::string name;
    name.reserve(host);
    for (std::size_t end = host; end > 0;) {
        const std::size_t dot = key.rfind('.', end - 1);
        const std::size_t begin = dot == std::string_view::npos ? 0 : dot + 1;
        if (!name.empty()) name += '.';
        name.append(key.substr(begin, end - begin));
        if (dot == std::string_view::npos) break;
        end = dot;
    }
    const psl_ctx_t* list = public_suffixes();
    const char* domain = list != nullptr ? psl_registrable_domain(list, name.c_str()) : nullptr;
    if (domain == nullptr) return host;  // a public suffix itself, or an address
    // As many labels of the key as the registrable domain has.
    std::size_t labels = 1;
    for (const char* c = domain; *c != '\0'; ++c) labels += *c == '.';
    std::size_t at = 0;
    for (; labels > 0; --labels) {
        const std::size_t dot = key.find('.', at);
        if (dot == std::string_view::npos || dot >= host) return host;
        at = dot + 1;
    }
    return at - 1;
}

bool covers(std::string_view record, std::string_view key) noexcept {
    if (!key.starts_with(record)) return false;
    if (key.size() == record.size()) return true;
    // A record that ends with its slash also covers as the record before it.
    return goes_on(record, key) ||
           (record.ends_with('/') && goes_on(record.substr(0, record.size() - 1), key));
}

record_index::record_index() : set_(0, hasher{this}, equal{this}) {}

std::uint32_t record_index::find(std::uint32_t category, std::string_view data) const {
    const auto found = set_.find(probe{category, data, hash_bytes(hash_category(category), data)});
    return found == set_.end() ? none : *found;
}

void record_index::covering(std::string_view key, std::size_t longest,
                            const std::function<void(std::uint32_t)>& visit) const {
    // The same walk as covers(): a boundary after a dot or slash, a dot only
    // while no slash came; or just after such a boundary's slash.
    const std::size_t end = std::min(key.size(), longest);
    std::uint64_t hash = hash_category(link);
    bool dot = false, slash = false;  // in key[0, at)
    bool was_boundary = false;        // at - 1 was a slash boundary
    // A shorter host covers only from the registrable domain on, never as a
    // public suffix ("uk.co" is no site); found once a record is met.
    std::size_t registrable = std::string_view::npos;
    for (std::size_t at = 0; at <= end; ++at) {
        const bool whole = at == key.size();
        const bool boundary =
            !whole && at > 0 && (dot || slash) && (key[at] == '/' || (key[at] == '.' && !slash));
        if (whole || boundary || was_boundary) {
            const auto found = set_.find(probe{link, key.substr(0, at), hash});
            if (found != set_.end()) {
                const bool subdomain = !whole && !slash && key[at] == '.';
                if (subdomain && registrable == std::string_view::npos)
                    registrable = registrable_length(key);
                if (!subdomain || at >= registrable) visit(*found);
            }
        }
        if (at == end) break;
        was_boundary = boundary && key[at] == '/';
        dot |= key[at] == '.';
        slash |= key[at] == '/';
        hash = (hash ^ static_cast<unsigned char>(key[at])) * fnv_prime;
    }
}

std::uint32_t record_index::insert(std::uint32_t category, std::string data, identity_type owner) {
    std::uint32_t slot = free_;
    if (slot != none) {
        free_ = slots_[slot].next;
    } else {
        if (slots_.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
            throw std::length_error("too many records");
        slot = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    slot_type& s = slots_[slot];
    s = slot_type{};
    s.record.category = category;
    s.record.data = std::move(data);
    s.owner = owner;
    s.hash = hash_bytes(hash_category(category), s.record.data);
    s.live = true;
    data_bytes_ += s.record.data.size();
    set_.insert(slot);
    charge(s, static_cast<std::ptrdiff_t>(cost_of(s)));
    return slot;
}

void record_index::erase(std::uint32_t slot) {
    slot_type& s = slots_[slot];
    if (!s.live) return;
    set_.erase(slot);
    unlink(slot);
    charge(s, -static_cast<std::ptrdiff_t>(cost_of(s)));
    data_bytes_ -= s.record.data.size() + voters(slot).size() * sizeof(voter_type);
    s = slot_type{};  // frees the data
    s.next = free_;
    free_ = slot;
}

std::size_t record_index::cost_of(const slot_type& slot) {
    // What a record holds beside its data, roughly.
    constexpr std::size_t overhead = 96;
    return overhead + slot.record.data.size() +
           slot.voters.view(slot.has_one).size() * sizeof(voter_type);
}

void record_index::charge(const slot_type& slot, std::ptrdiff_t bytes) {
    holder_type& holder = holders_[slot.owner];
    by_cost_.erase({holder.cost, slot.owner});
    holder.cost = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(holder.cost) + bytes);
    if (holder.cost != 0)
        by_cost_.insert({holder.cost, slot.owner});
    else
        holders_.erase(slot.owner);
}

record_index::tally_type record_index::tally(std::uint32_t slot) const {
    const slot_type& s = slots_[slot];
    if (s.voters.many) return s.voters.many->tally;
    tally_type tally;
    if (s.has_one) count(tally, s.voters.one, 1);
    return tally;
}

void record_index::count(tally_type& tally, const voter_type& voter, int sign) {
    const auto add = [sign](auto& to, std::uint64_t value) {
        to = static_cast<std::remove_reference_t<decltype(to)>>(sign > 0 ? to + value : to - value);
    };
    add(tally.reporters, voter.reported > 0);
    add(tally.revokers, voter.revoked);
    add(tally.unreported, voter.unreported());
    add(tally.seen, voter.seen);
}

namespace {

bool before(const voter_type& entry, identity_type who) { return entry.who < who; }

}  // namespace

const voter_type* record_index::find_voter(std::uint32_t slot, identity_type who) const {
    const auto voters = this->voters(slot);
    const auto at = std::lower_bound(voters.begin(), voters.end(), who, before);
    return at != voters.end() && at->who == who ? &*at : nullptr;
}

voter_type* record_index::voter(std::uint32_t slot, identity_type who) {
    slot_type& s = slots_[slot];
    voters_type& voters = s.voters;
    if (!voters.many && s.has_one) {
        if (voters.one.who == who) return &voters.one;
        voters.many = std::make_unique<many_type>();
        voters.many->entries.push_back(voters.one);
        count(voters.many->tally, voters.one, 1);
        s.has_one = false;
    }
    if (voters.many) {
        auto& many = voters.many->entries;
        const auto at = std::lower_bound(many.begin(), many.end(), who, before);
        if (at != many.end() && at->who == who) return &*at;
        if (many.size() >= most_voters) return nullptr;
        charge(s, static_cast<std::ptrdiff_t>(sizeof(voter_type)));
        data_bytes_ += sizeof(voter_type);
        return &*many.insert(at, voter_type{who});
    }
    charge(s, static_cast<std::ptrdiff_t>(sizeof(voter_type)));
    data_bytes_ += sizeof(voter_type);
    voters.one = voter_type{who};
    s.has_one = true;
    return &voters.one;
}

void record_index::set_voters(std::uint32_t slot, std::vector<voter_type> voters) {
    slot_type& s = slots_[slot];
    std::sort(voters.begin(), voters.end(),
              [](const voter_type& a, const voter_type& b) { return a.who < b.who; });
    voters.erase(
        std::unique(voters.begin(), voters.end(),
                    [](const voter_type& a, const voter_type& b) { return a.who == b.who; }),
        voters.end());
    if (voters.size() > most_voters) voters.resize(most_voters);
    const auto delta = (static_cast<std::ptrdiff_t>(voters.size()) -
                        static_cast<std::ptrdiff_t>(this->voters(slot).size())) *
                       static_cast<std::ptrdiff_t>(sizeof(voter_type));
    s.voters = {};
    s.has_one = voters.size() == 1;
    if (s.has_one) {
        s.voters.one = voters[0];
    } else if (!voters.empty()) {
        s.voters.many = std::make_unique<many_type>();
        for (const auto& entry : voters) count(s.voters.many->tally, entry, 1);
        s.voters.many->entries = std::move(voters);
    }
    data_bytes_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(data_bytes_) + delta);
    charge(s, delta);
}

int record_index::tier_of(const record_type& record) const {
    const bool answers = record.reports != 0 || record.revokes != 0;
    const int seen = std::min<int>(tiers_per_kind - 1, std::bit_width(record.lookups));
    return (answers ? tiers_per_kind : 0) + seen;
}

void record_index::unlink(std::uint32_t slot) {
    slot_type& s = slots_[slot];
    if (s.tier < 0) return;
    holder_type& holder = holders_[s.owner];
    (s.previous == none ? holder.first[s.tier] : slots_[s.previous].next) = s.next;
    (s.next == none ? holder.last[s.tier] : slots_[s.next].previous) = s.previous;
    s.previous = s.next = none;
    s.tier = -1;
}

void record_index::touch(std::uint32_t slot) {
    unlink(slot);
    slot_type& s = slots_[slot];
    holder_type& holder = holders_[s.owner];
    const int tier = tier_of(s.record);
    s.tier = static_cast<std::int8_t>(tier);
    s.previous = holder.last[tier];
    (holder.last[tier] == none ? holder.first[tier] : slots_[holder.last[tier]].next) = slot;
    holder.last[tier] = slot;
}

std::uint32_t record_index::least_useful() const {
    if (by_cost_.empty()) return none;
    const holder_type& holder = holders_.at(by_cost_.rbegin()->second);
    for (const std::uint32_t first : holder.first)
        if (first != none) return first;
    return none;
}

}  // namespace quorvane::standins::classification_server
