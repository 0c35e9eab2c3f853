// How the stand-in weighs what many users tell it: a campaign mailed to
// every user, some of whom report it while others let a copy pass (look it
// up and report nothing), and a newsletter that every user receives and a
// few report by mistake; then one user's flood of varied lookups and a
// revoke by someone who reported nothing. The table gives the weight the
// engine makes of the answer to the next recipient's lookup, for the
// campaign's link and a digest of its text (the rule: users who let it pass
// count against it beyond one for every eight who reported it).
//
//   learning_users
#include <cstdio>
#include <string>
#include <vector>

#include "store.hpp"

namespace {

namespace stand_in = quorvane::standins::classification_server;
using stand_in::fingerprint_type;

// The weight the engine gives an answered fingerprint.
unsigned weight(const fingerprint_type& fingerprint,
                const std::optional<stand_in::record_type>& answer) {
    if (!answer || answer->reports + answer->revokes == 0) return 0;
    double p = 100.0 * double(answer->reports) / double(answer->reports + 8 * answer->revokes);
    if (fingerprint.category == 64 && p < 80) p = 0;
    return static_cast<unsigned>(p);
}

struct scenario_type {
    const char* what;
    int reporters, passers;
    bool flood, stray_revoke;
};

}  // namespace

int main() {
    const std::vector<scenario_type> scenarios = {
        {"campaign", 1, 0, false, false},    {"campaign", 3, 0, false, false},
        {"campaign", 20, 0, false, false},   {"campaign", 20, 2, false, false},
        {"campaign", 20, 3, false, false},   {"campaign", 20, 10, false, false},
        {"campaign", 40, 5, false, false},   {"campaign", 20, 0, true, false},
        {"campaign", 20, 0, false, true},    {"newsletter", 1, 39, false, false},
        {"newsletter", 3, 37, false, false}, {"newsletter", 5, 35, false, false},
        {"newsletter", 1, 0, false, false},
    };
    std::printf("%-11s %9s %7s %-28s %12s %14s\n", "mail", "reported", "passed", "then",
                "link weight", "digest weight");
    for (const auto& s : scenarios) {
        stand_in::learning_store store(100000);
        int serial = 0;
        // Each copy carries the link and the text's digest, and a digest of
        // its own (a greeting, a tracking number).
        const auto copy = [&] {
            ++serial;
            return std::vector<fingerprint_type>{
                {64, std::string(s.what) + ".example/offer"},
                {2, std::string(16, s.what[0])},
                {3, std::string(12, 'u') + std::string(reinterpret_cast<char*>(&serial), 4)}};
        };
        stand_in::identity_type user = 1;
        for (int k = 0; k < s.reporters; ++k, ++user) {
            const auto mail = copy();
            store.look_up(mail, user);
            store.learn(mail, false, user);
        }
        for (int k = 0; k < s.passers; ++k, ++user) store.look_up(copy(), user);
        if (s.flood)
            for (int k = 0; k < 1000; ++k) store.look_up(copy(), 666);
        if (s.stray_revoke) store.learn(copy(), true, 667);
        const auto mail = copy();
        const auto answers = store.look_up(mail, 10000);
        std::printf("%-11s %9d %7d %-28s %12u %14u\n", s.what, s.reporters, s.passers,
                    s.flood          ? "1000 lookups by one user"
                    : s.stray_revoke ? "a revoke by a non-reporter"
                                     : "-",
                    weight(mail[0], answers[0]), weight(mail[1], answers[1]));
    }
    return 0;
}
