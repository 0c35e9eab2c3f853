// What the stand-in learns, keeps and forgets: the store on its own, with
// links keyed as the engine keys them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "classification_server.hpp"
#include "coding.hpp"
#include "record_index.hpp"
#include "store.hpp"
#include "uri/normalize.hpp"

namespace {

namespace stand_in = quorvane::standins::classification_server;
using stand_in::fingerprint_type;
using stand_in::learning_store;

fingerprint_type digest(char fill, std::uint32_t category = 2)
{
    return {category, std::string(16, fill)};
}
// The fingerprint the engine makes of a link.
fingerprint_type link(const std::wstring &uri)
{
    const auto key = quorvane::engine::uri::key(uri);
    EXPECT_TRUE(key) << "no key";
    return {64, quorvane::engine::coding::to_utf8(key.value_or(L""))};
}

// The weight the engine gives an answered fingerprint.
unsigned weight(const fingerprint_type &fingerprint, const stand_in::record_type &answer)
{
    if (answer.reports + answer.revokes == 0)
        return 0;
    double p = 100.0 * double(answer.reports) / double(answer.reports + 8 * answer.revokes);
    if (fingerprint.category == 0)
        p = p < 80 ? 0 : p * 0.4;
    if (fingerprint.category == 64 && p < 80)
        p = 0;
    return static_cast<unsigned>(p);
}

TEST(LearningStore, AReportedMessageIsFoundAgainByEveryKindItCarries)
{
    learning_store store(1000);
    const std::vector<fingerprint_type> message = {
        {0, std::string("\xC0\x00\x02\x07", 4)}, digest('a'), digest('b'), digest('c', 3), digest('d', 4),
        link(L"http://example.net/offer")};
    const auto before = store.look_up(message);
    EXPECT_EQ(std::count(before.begin(), before.end(), std::nullopt), 6) << "nothing reported yet";
    EXPECT_EQ(store.learn(message, false), learning_store::learned_type::learned);
    const auto answers = store.look_up(message);
    ASSERT_EQ(answers.size(), message.size());
    for (std::size_t k = 0; k < message.size(); ++k) {
        ASSERT_TRUE(answers[k]) << "fingerprint " << k;
        EXPECT_EQ(answers[k]->data, message[k].data);
        EXPECT_EQ(answers[k]->reports, 1u);
        EXPECT_EQ(answers[k]->revokes, 0u);
    }
    const auto copy = store.look_up({digest('z'), digest('b'), link(L"http://other.example/")});
    EXPECT_FALSE(copy[0]);
    EXPECT_TRUE(copy[1]);
    EXPECT_FALSE(copy[2]);
}

// A record covers a longer key only where the key goes on with a subdomain
// or a path, as the engine's keys do; never inside a label or a segment.
TEST(LearningStore, ALinkAnswersItsSubdomainsAndPathsOnly)
{
    struct row {
        const wchar_t *reported;
        const wchar_t *looked_up;
        bool answered;
    };
    for (const auto &r : std::vector<row>{
             {L"http://mail.com/x", L"http://mail.com/x", true},
             {L"http://mail.com/x", L"http://mail.com/x/deeper", true},
             {L"http://mail.com/x", L"http://mail.com/xy", false},
             {L"http://mail.com/x", L"http://mail.com/other", false},
             {L"http://mail.com/", L"http://us5.mailchimp.com/", false},
             {L"http://mail.com/", L"http://email.mailgun.com/track", false},
             {L"http://mail.com/", L"http://www.mailinator.com/", false},
             {L"http://mail.com/", L"http://news.mail.com/x", true},
             {L"http://mail.com/", L"http://mail.com/any/path", true},
             {L"http://mail.com/", L"http://mail.community/", false},
             {L"http://mail.com/", L"http://mail.com:8080/", false},
             {L"http://taint.org/", L"http://taintedlove.org/", false},
             {L"http://taint.org/", L"http://www.taint.org/~jm", true},
             {L"http://192.168.1.10/p", L"http://192.168.1.10/p/q", true},
             {L"http://192.168.1.1/", L"http://192.168.1.10/", false},
             {L"http://www/", L"http://www2.example.com/", false},
             {L"http://www/", L"http://www.www/", false},
             // Public suffixes are no sites: they cover nothing under them.
             {L"http://co.uk/", L"http://www.bbc.co.uk/news", false},
             {L"http://github.io/", L"http://someone.github.io/", false},
             {L"http://com/", L"http://example.com/", false},
             {L"http://co.uk/x", L"http://co.uk/x/y", true},
             {L"http://bbc.co.uk/", L"http://www.bbc.co.uk/news", true},
             {L"http://someone.github.io/", L"http://www.someone.github.io/x", true},
             {L"http://someone.github.io/", L"http://other.github.io/", false},
         }) {
        learning_store store(1000);
        store.learn({link(r.reported)}, false);
        const auto answers = store.look_up({link(r.looked_up)});
        EXPECT_EQ(answers[0].has_value(), r.answered)
            << "reported " << link(r.reported).data << ", looked up " << link(r.looked_up).data;
    }
}

TEST(LearningStore, TheLongestCoveringLinkAnswersWithItsLength)
{
    learning_store store(1000);
    store.learn({link(L"http://a.example/")}, false);
    store.learn({link(L"http://a.example/deep/")}, false);
    store.look_up({link(L"http://a.example/deep/er/and")});  // a sighting only: answers nothing
    const auto answers = store.look_up({link(L"http://a.example/deep/er/and?q")});
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(answers[0]->data, "example.a/deep");
}

// The engine refuses a reply that carries one id twice: so a record answers
// one fingerprint of a lookup at most, and an operator's ids never meet
// learned ones.
TEST(LearningStore, AnIdAnswersOneFingerprintOfALookup)
{
    learning_store store(1000);
    store.learn({link(L"http://a.example/"), digest('t', 3)}, false);
    const auto answers =
        store.look_up({digest('t', 3), link(L"http://a.example/one"), digest('t', 3), link(L"http://a.example/two")});
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_TRUE(answers[0]);
    EXPECT_TRUE(answers[1]);
    EXPECT_FALSE(answers[2]);
    EXPECT_FALSE(answers[3]);

    // An operator's record given the id of a learned one: the learned one
    // takes another, and both answer.
    store.configure({2, std::string(16, 'o'), answers[0]->id, 0, 4, 0, 0, 0});
    const auto shared = store.look_up({digest('t', 3), digest('o')});
    ASSERT_TRUE(shared[0]);
    ASSERT_TRUE(shared[1]);
    EXPECT_NE(shared[0]->id, shared[1]->id);
    for (const auto &record : store.records()) {
        EXPECT_EQ(record.flags, 0u) << "an operator's record is not among the learned";
        EXPECT_NE(record.id, answers[0]->id);
    }
}

// Users, not requests, are counted: identities that let a record pass
// (looked up mail carrying it that they did not report) weigh as revokes
// beyond one for every eight that reported it. A few passes do not wash out
// a campaign many users reported; one user's footer, reported once and seen
// in its other mail, weighs next to nothing.
TEST(LearningStore, WeightFollowsTheShareOfUsersThatReportedIt)
{
    struct row {
        const char *what;
        int reporters, others_passing, passed_by_first_reporter;
        unsigned link_weight, digest_weight;
    };
    for (const auto &r : std::vector<row>{
             {"one user reported it, never seen otherwise", 1, 0, 0, 100, 100},
             {"a campaign 20 users reported", 20, 0, 0, 100, 100},
             {"20 users reported it, 2 others let a copy pass", 20, 2, 0, 100, 100},
             {"20 users reported it, 3 others let a copy pass", 20, 3, 0, 0, 71},
             {"half of 20 users reported it", 10, 10, 0, 0, 12},
             {"a list footer: one user reported it, and saw it in 198 other messages", 1, 0, 198, 0, 11},
             {"one user reported it, then let one copy pass", 1, 0, 1, 0, 11},
         }) {
        learning_store store(1000);
        int serial = 0;
        const auto message = [&] {
            ++serial;
            return std::vector<fingerprint_type>{
                link(L"http://lists.example/listinfo/x"),
                digest('f'),
                {2, std::string(12, 'u') + std::string(reinterpret_cast<char *>(&serial), 4)}};
        };
        for (int user = 1; user <= r.reporters; ++user) {
            const auto spam = message();
            store.look_up(spam, user);
            store.learn(spam, false, user);
        }
        for (int k = 0; k < r.passed_by_first_reporter; ++k)
            store.look_up(message(), 1);
        for (int user = 0; user < r.others_passing; ++user)
            store.look_up(message(), 1000 + user);
        const auto answers = store.look_up(message(), 5000);
        ASSERT_TRUE(answers[0] && answers[1]) << r.what;
        EXPECT_EQ(weight(link(L"http://x/"), *answers[0]), r.link_weight) << r.what;
        EXPECT_EQ(weight(digest('f'), *answers[1]), r.digest_weight) << r.what;
    }
}

// One identity moves a record by one at most, whatever it varies, and takes
// back only its own report.
TEST(LearningStore, OneIdentityCannotSteerWhatOthersReported)
{
    const std::vector<fingerprint_type> campaign = {link(L"http://prize.example/claim"), digest('c')};
    const stand_in::identity_type mallory = 666;
    struct row {
        const char *what;
        int reporters;  // users 1..N report the campaign first
        std::function<void(learning_store &)> attack;
        std::uint64_t reports;
        unsigned link_weight;
    };
    const auto varied = [](int k) {
        return std::vector<fingerprint_type>{link(L"http://prize.example/claim"),
                                             digest(static_cast<char>('A' + k % 50), 3)};
    };
    for (const auto &r : std::vector<row>{
             {"60 varied reports by one identity", 0,
              [&](learning_store &store) {
                  for (int k = 0; k < 60; ++k)
                      store.learn(varied(k), false, mallory);
              },
              1, 100},
             {"a revoke by an identity that reported nothing", 20,
              [&](learning_store &store) { store.learn(campaign, true, mallory); }, 20, 100},
             {"a reporter revokes its own report", 20, [&](learning_store &store) { store.learn(campaign, true, 1); },
              19, 100},
             {"100 varied unreported lookups by one identity", 20,
              [&](learning_store &store) {
                  for (int k = 0; k < 100; ++k)
                      store.look_up(varied(k), mallory);
              },
              20, 100},
             {"lookups padded with kinds the store ignores", 1,
              [&](learning_store &store) {
                  for (std::uint32_t kind = 5; kind < 40; ++kind) {
                      auto padded = campaign;
                      padded.push_back({kind, "x"});
                      store.look_up(padded, 1);
                  }
              },
              1, 100},
         }) {
        learning_store store(1000);
        for (int user = 1; user <= r.reporters; ++user) {
            store.look_up(campaign, user);
            store.learn(campaign, false, user);
        }
        r.attack(store);
        const auto answers = store.look_up(campaign, 5000);
        ASSERT_TRUE(answers[0]) << r.what;
        EXPECT_EQ(answers[0]->reports, r.reports) << r.what;
        EXPECT_EQ(weight(campaign[0], *answers[0]), r.link_weight) << r.what;
    }
}

// A link reported once may be a footer that the spam merely carried: it
// answers a message that shares more with reported mail, not a long one
// that shares nothing else. A sibling of the reported link (another path
// under it, a subdomain) is caught all the same.
TEST(LearningStore, ALinkReportedOnceNeedsMoreInCommonUnlessASiblingMatches)
{
    struct row {
        const char *what;
        const wchar_t *reported, *looked_up;
        int reporters, other_digests;
        bool answered;
    };
    for (const auto &r : std::vector<row>{
             {"a short message", L"http://lists.example/listinfo/x", L"http://lists.example/listinfo/x", 1, 2, true},
             {"a long message", L"http://lists.example/listinfo/x", L"http://lists.example/listinfo/x", 1, 12, false},
             {"a long message, the link reported by two users", L"http://lists.example/listinfo/x",
              L"http://lists.example/listinfo/x", 2, 12, true},
             {"a subdomain of the reported host", L"http://mail.com/", L"http://www.mail.com/claim?ref=88", 1, 12,
              true},
             {"another path under the reported link", L"http://mail.com/x", L"http://mail.com/x/claim", 1, 12, true},
         }) {
        learning_store store(1000);
        for (int k = 0; k < r.reporters; ++k)
            store.learn({link(r.reported), digest(static_cast<char>('a' + k))}, false, k);
        std::vector<fingerprint_type> message{link(r.looked_up)};
        for (int k = 0; k < r.other_digests; ++k)
            message.push_back(digest(static_cast<char>('m' + k)));
        EXPECT_EQ(store.look_up(message, 99)[0].has_value(), r.answered) << r.what;
    }
}

// The application looks a message up twice (for its log, then for the
// verdict): the second look is answered as the first, its own sighting
// aside.
TEST(LearningStore, AMessageLookedAtAgainIsAnsweredAsTheFirstTime)
{
    learning_store store(1000);
    const std::vector<fingerprint_type> spam = {link(L"http://prize.example/claim"), digest('a')};
    store.look_up(spam);
    store.learn(spam, false);
    const std::vector<fingerprint_type> copy = {link(L"http://prize.example/claim"), digest('b')};
    const auto first = store.look_up(copy);
    const auto second = store.look_up(copy);
    ASSERT_TRUE(first[0] && second[0]);
    EXPECT_EQ(first[0]->revokes, 0u);
    EXPECT_EQ(second[0]->revokes, 0u);
    // Another copy is another sighting, nobody reported.
    const auto third = store.look_up({link(L"http://prize.example/claim"), digest('c')});
    ASSERT_TRUE(third[0]);
    EXPECT_EQ(third[0]->revokes, 1u);
}

// Telling the same again costs nothing: one user reporting (or looking up)
// the same message many times counts once; another user, or another message,
// counts again.
TEST(LearningStore, OneIdentityCountsOnceForOneSetOfFingerprints)
{
    const std::vector<fingerprint_type> message = {link(L"http://list.example/footer"), digest('m')};
    const auto alice = stand_in::identity_of(10, 1), bob = stand_in::identity_of(10, 2);
    struct row {
        const char *what;
        std::vector<std::pair<stand_in::identity_type, bool>> reports;  // identity, revoke
        int lookups_by_alice;
        std::uint64_t reports_counted, revokes_counted, sightings;
    };
    for (const auto &r : std::vector<row>{
             {"one user reports one message 40 times", std::vector(40, std::pair(alice, false)), 0, 1, 0, 0},
             {"two users report it", {{alice, false}, {bob, false}}, 0, 2, 0, 0},
             {"a report taken back by its revoke", {{alice, false}, {alice, true}, {alice, true}}, 0, 0, 0, 0},
             {"reported again after the revoke", {{alice, false}, {alice, true}, {alice, false}}, 0, 1, 0, 0},
             {"bob revokes what alice reported", {{alice, false}, {bob, true}}, 0, 1, 1, 0},
             {"40 lookups of one message by one user", {}, 40, 0, 0, 1},
         }) {
        learning_store store(1000);
        for (int k = 0; k < r.lookups_by_alice; ++k)
            store.look_up(message, alice);
        for (const auto &[who, revoke] : r.reports)
            store.learn(message, revoke, who);
        const auto records = store.records();
        ASSERT_EQ(records.size(), 2u) << r.what;
        EXPECT_EQ(records[0].reports, r.reports_counted) << r.what;
        EXPECT_EQ(records[0].revokes, r.revokes_counted) << r.what;
        EXPECT_EQ(records[0].lookups, r.sightings) << r.what;
    }
}

TEST(LearningStore, ConfiguredRecordsAnswerAsGivenAndAreNeverForgotten)
{
    learning_store store(16);
    store.configure({64, "example.spam", 900, 3, 4, 7, 1, 2});
    for (int k = 0; k < 200; ++k)
        store.look_up({link(L"http://spam.example/" + std::to_wstring(k))});
    const auto answers = store.look_up({link(L"http://spam.example/path")});
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(answers[0]->id, 900u);
    EXPECT_EQ(answers[0]->flags, 4u);
    EXPECT_EQ(answers[0]->reports, 7u);
    EXPECT_EQ(answers[0]->revokes, 1u) << "sightings do not change a configured record's answer";
}

// Floods cannot grow the store past its caps, nor push out what was
// reported, nor what was seen often: a list footer outlives a million
// fingerprints seen once.
TEST(LearningStore, AFloodKeepsReportedAndOftenSeenRecords)
{
    struct row {
        const char *what;
        std::size_t capacity, capacity_bytes;
        std::size_t link_length;
    };
    for (const auto &r : std::vector<row>{
             {"unique digests and short links", 1000, 1 << 30, 20},
             {"long unique links against the byte cap", 1'000'000, 256 << 10, 900},
         }) {
        learning_store store(r.capacity, r.capacity_bytes);
        const std::vector<fingerprint_type> spam = {link(L"http://campaign.example/"), digest('s')};
        store.look_up(spam);
        store.learn(spam, false);
        int serial = 0;
        const auto footer = [&] {
            ++serial;
            return std::vector<fingerprint_type>{
                digest('f'), {3, std::string(12, 'u') + std::string(reinterpret_cast<char *>(&serial), 4)}};
        };
        for (int k = 0; k < 30; ++k)
            store.look_up(footer());
        std::mt19937 random(7);
        for (int k = 0; k < 20000; ++k) {
            std::string noise(16, '\0');
            for (auto &c : noise)
                c = static_cast<char>(random());
            std::string host(r.link_length, 'a');
            for (auto &c : host)
                c = static_cast<char>('a' + random() % 26);
            store.look_up({{2, noise}, {64, "example.flood/" + host}});
            ASSERT_LE(store.size(), r.capacity) << r.what;
            ASSERT_LE(store.data_bytes(), r.capacity_bytes) << r.what;
        }
        const auto answers = store.look_up(spam);
        EXPECT_TRUE(answers[0] && answers[1]) << r.what << ": the reported message survives";
        // One report now: the footer's sightings still outweigh it
        // (forgotten, the report alone would weigh 100).
        const auto message = footer();
        store.learn(message, false);
        const auto footer_answer = store.look_up(message);
        ASSERT_TRUE(footer_answer[0]) << r.what;
        EXPECT_LE(weight(digest('f'), *footer_answer[0]), 11u) << r.what << ": the footer's sightings were kept";
    }
}

// A full store forgets from the identity that holds the most, so one
// identity's flood of reported, often seen records pushes out its own, not
// a campaign three others reported; a report that cannot be kept says so.
TEST(LearningStore, AFullStoreForgetsFromTheLargestHolder)
{
    struct row {
        const char *what;
        int flood_reports, flood_size;  // the flooder's reports, of so many digests each
        bool flooder_kept_last;
    };
    for (const auto &r : std::vector<row>{
             {"a flood of small reports", 40, 10, true},
             {"one report larger than the store", 1, 150, false},
         }) {
        learning_store store(100);
        const stand_in::identity_type flooder = 666;
        auto result = learning_store::learned_type::learned;
        for (int k = 0; k < r.flood_reports; ++k) {
            std::vector<fingerprint_type> report;
            for (int d = 0; d < r.flood_size; ++d)
                report.push_back({3, std::to_string(k) + "/" + std::to_string(d) + std::string(12, 'x')});
            for (int look = 0; look < 16; ++look)
                store.look_up(report, flooder + 1 + look);  // often seen
            result = store.learn(report, false, flooder);
        }
        EXPECT_EQ(result == learning_store::learned_type::learned, r.flooder_kept_last) << r.what;
        const std::vector<fingerprint_type> campaign = {link(L"http://prize.example/claim"), digest('c'),
                                                        digest('d', 3)};
        for (stand_in::identity_type user = 1; user <= 3; ++user) {
            store.look_up(campaign, user);
            EXPECT_EQ(store.learn(campaign, false, user), learning_store::learned_type::learned) << r.what;
        }
        const auto answers = store.look_up(campaign, 50);
        for (const auto &answer : answers) {
            ASSERT_TRUE(answer) << r.what;
            EXPECT_EQ(answer->reports, 3u) << r.what;
        }
        EXPECT_LE(store.size(), 100u);
    }
}

TEST(LearningStore, LinksLongerThanTheLimitAreNotKept)
{
    learning_store store(1000);
    const fingerprint_type long_link{64, "example.long/" + std::string(learning_store::longest_link, 'x')};
    store.look_up({long_link});
    store.learn({long_link}, false);
    EXPECT_EQ(store.size(), 0u);
    // A shorter link that covers it still answers it.
    store.learn({{64, "example.long"}}, false);
    EXPECT_TRUE(store.look_up({long_link})[0]);
}

TEST(Covers, AgreesWithTheIndexOnRandomKeys)
{
    std::mt19937 random(11);
    stand_in::record_index index;
    std::vector<std::string> keys;
    const auto some_key = [&] {
        std::string key;
        const std::size_t length = 1 + random() % 7;
        for (std::size_t k = 0; k < length; ++k)
            key += "ab./"[random() % 4];
        return key;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::string key = some_key();
        const auto slot = index.find(64, key);
        if (slot != stand_in::record_index::none && random() % 3 == 0) {
            index.erase(slot);
            keys.erase(std::find(keys.begin(), keys.end(), key));
        } else if (slot == stand_in::record_index::none) {
            index.insert(64, key);
            keys.push_back(key);
        }
        const std::string text = some_key() + some_key();
        std::vector<std::string> found, expected;
        index.covering(text, 1024, [&](std::uint32_t at) { found.push_back(index.record(at).data); });
        for (const auto &candidate : keys)
            if (stand_in::covers(candidate, text))
                expected.push_back(candidate);
        std::sort(expected.begin(), expected.end(),
                  [](const std::string &a, const std::string &b) { return a.size() < b.size(); });
        ASSERT_EQ(found, expected) << "round " << round << " text " << text;
    }
}

}  // namespace
