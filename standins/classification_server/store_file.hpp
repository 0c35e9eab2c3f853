// The store file: the learned records as text, one a line,
//
//   qv-classification-server store 4
//   category id extra flags reports revokes touches lookups hex-data owner stamp
//   who:seen:reported:revoked...
//   ...
//   end COUNT
//
// with an end line that counts the records, so a file cut short is refused
// and not read as a smaller store. A line ends with the identity that made
// the record, the stamp of its last report or revoke, and an entry for each
// identity that counted against it. Versions 1 (no lookups column), 2 (no
// end line) and 3 (no owner, stamp or identities) are still read. The
// journal beside it ("<store>.journal") holds record lines of the same form
// (or of version 3), one for each record a report or revoke changed, written
// before the report is answered.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "classification_server.hpp"
#include "record_index.hpp"

namespace quorvane::standins::classification_server {

// What a store file begins with, before its version.
constexpr std::string_view store_heading = "qv-classification-server store ";

// The records of a store file's text; throws std::runtime_error, naming the
// path, when it is not a whole store.
std::vector<stored_record> parse_store(std::istream& in, const std::string& path);
// The same, each record handed over as it is read (those before a fault
// too), so a large store is never held twice.
void parse_store(std::istream& in, const std::string& path,
                 const std::function<void(stored_record&&)>& each);
// The records of a journal's text: a last line cut short (by a crash while
// it was written, before its report was answered) is left out; any other
// bad line makes it throw.
std::vector<stored_record> parse_journal(std::istream& in, const std::string& path);

// One record as a line of either file, with its line feed.
void append_record_line(std::string& out, const stored_record& record);

// Writes a store file as a stream: records go to a temporary file of a name ("<store>.tmp.XXXXXX")
// of its own beside the store, which replaces the store (and is synced with
// its folder) only when finished. Dropped unfinished, it leaves the store
// as it was.
class store_stream {
public:
    explicit store_stream(std::string path);  // throws when it cannot begin
    ~store_stream();
    store_stream(const store_stream&) = delete;
    store_stream& operator=(const store_stream&) = delete;

    // Adds the record's line (a record that counts nothing is left out).
    void add(const stored_record& record);
    // Writes out what was added; throws on a write error.
    void flush();
    void finish();  // throws on failure

private:
    std::string path_, temporary_;
    int file_ = -1;
    std::string buffer_;
    std::size_t count_ = 0;
};

// Syncs the folder that holds the path, so a rename in it lasts.
void sync_folder_of(const std::string& path);

}  // namespace quorvane::standins::classification_server
