// tools/convert/fasta_records.hpp: the records of a multi-FASTA file (plain or gzip), cut
// and named as dunal cuts and names them, with the first word of each header.
//
// Owns:     FastaRecord, FastaFile, read_fasta, RecordIndex.
// Uses:     zlib (gzread reads plain and gzip files alike); no global state.
//
// dunal's rules: a header line starts with '>', '#' or ':' in column 1; its name is the
// rest of the line with every blank turned into '_', cut to 1024 characters. Letters are
// the 32 of the alphabet "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb"; anything else is skipped.
// Letters before the first header belong to no record, a header with no letter gives no
// record, and a file without any header (or whose only header has no letter after it) is
// one record named after the file as dunal was given it: such a record is found by its
// size alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dunal::convert {

struct FastaRecord {
    std::string header;      // the header line after its first character, leading blanks cut
    std::string dunal_name;  // the name dunal gives the record in its listings
    std::string first_word;  // the header's first word (empty for a record without header)
    std::string letters;     // the letters as they stand in the file
};

struct FastaFile {
    std::string path;
    std::vector<FastaRecord> records;
    bool named_after_file = false;  // one record, without a header of its own
};

// Reads path whole. Returns false with error set ("cannot open ...", "line N: ...") when
// the file cannot be read or is not a FASTA file that dunal reads.
bool read_fasta(const std::string& path, FastaFile& out, std::string& error);

// Finds the record that a listing names, by dunal's name and size.
class RecordIndex {
public:
    explicit RecordIndex(const FastaFile& file);
    const FastaRecord* find(std::string_view dunal_name, std::int64_t size) const;
    const FastaFile& file() const { return file_; }

private:
    const FastaFile& file_;
    std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
};

}  // namespace dunal::convert
