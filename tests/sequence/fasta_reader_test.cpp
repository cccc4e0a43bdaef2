#include "sequence/fasta_reader.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "sequence/alphabet.hpp"
#include "support/subprocess.hpp"

namespace dunal {
namespace {

using dunal::testing::run_in_child;
using dunal::testing::TempDir;

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size()))
        s.replace(i, from.size(), to);
    return s;
}

// One line per loaded file: datasize, each chunk as name@start+size:letters, the base
// counts and the non-zero trinucleotide counts.
std::string describe(const SequenceData& d, const std::array<std::int64_t, 4>& bases,
                     const std::array<std::int64_t, 64>& tri) {
    std::string s = "size=" + std::to_string(d.datasize);
    if (d.chunkname.size() != static_cast<std::size_t>(d.nbchunks)) s += " (chunk arrays of another size)";
    for (std::int64_t i = 0; i < d.nbchunks; ++i) {
        s += " | " + d.chunkname[i] + "@" + std::to_string(d.chunkstart[i]) + "+" +
             std::to_string(d.chunksize[i]) + ":";
        for (std::int64_t k = 0; k < d.chunksize[i]; ++k) s += kLetters[d.data[d.chunkstart[i] + k]];
    }
    s += " | bases=" + std::to_string(bases[0]) + "," + std::to_string(bases[1]) + "," +
         std::to_string(bases[2]) + "," + std::to_string(bases[3]) + " |";
    for (std::size_t t = 0; t < 64; ++t) {
        if (tri[t] == 0) continue;
        s += " ";
        s += "ACGT"[t >> 4];
        s += "ACGT"[(t >> 2) & 3];
        s += "ACGT"[t & 3];
        s += '=';
        s += std::to_string(tri[t]);
    }
    return s;
}

// Loads path in a child; the file's path reads FILE in the messages and the result.
dunal::testing::ProcessResult load(const std::string& path) {
    auto r = run_in_child([&] {
        SequenceData d;
        std::array<std::int64_t, 4> bases{};
        std::array<std::int64_t, 64> tri{};
        CreateData(path, d, bases.data(), tri.data());
        std::fputs(describe(d, bases, tri).c_str(), stdout);
    });
    r.out = replace_all(r.out, path, "FILE");
    r.err = replace_all(r.err, path, "FILE");
    return r;
}

struct ReaderCase {
    const char* name;
    std::string content;
    std::string out;  // empty when the load ends the process
    std::string err;
    int status;
};

const std::string kWarnDash =
    "* Warning : file \"FILE\" : invalid character '-' (\"0x2D\") on line 2, column 2 (ignored and not "
    "reported "
    "anymore on this file)\n";

const ReaderCase kReaderCases[] = {
    {"two chunks; the window is emptied at each header", ">s1\nACGT\n>s2\nGG\n",
     "size=6 | s1@0+4:ACGT | s2@4+2:GG | bases=1,1,3,1 | ACG=1 CGT=1", "", 0},
    {"blanks in a name", ">a b\tc\nAC\n", "size=2 | a_b_c@0+2:AC | bases=1,1,0,0 |", "", 0},
    {"an empty chunk gives its entry to the next header", ">s1\n>s2\nAC\n",
     "size=2 | s2@0+2:AC | bases=1,1,0,0 |", "", 0},
    {"an empty last chunk disappears", ">s1\nAC\n>s2\n", "size=2 | s1@0+2:AC | bases=1,1,0,0 |", "", 0},
    {"a last header without line end", ">s1\nAC\n>s2", "size=2 | s1@0+2:AC | bases=1,1,0,0 |", "", 0},
    {"no header line: one chunk named after the file", "ACGT\nGG\n",
     "size=6 | FILE@0+6:ACGTGG | bases=1,1,3,1 | ACG=1 CGT=1 GTG=1 TGG=1", "", 0},
    {"ambiguity letters are skipped by the window", ">x\nANNCG\n",
     "size=5 | x@0+5:ANNCG | bases=1,1,1,0 | ACG=1", "", 0},
    {"lower case and U", ">x\nacgu\nU\n", "size=5 | x@0+5:acguU | bases=1,1,1,2 | ACG=1 CGT=1 GTT=1", "", 0},
    {"blanks inside a line", ">x\nAC GT\n", "size=4 | x@0+4:ACGT | bases=1,1,1,1 | ACG=1 CGT=1", "", 0},
    {"CR LF line ends", ">x\r\nAC\r\nGT\r\n", "size=4 | x@0+4:ACGT | bases=1,1,1,1 | ACG=1 CGT=1", "", 0},
    {"an empty name", ">\nAC\n", "size=2 | @0+2:AC | bases=1,1,0,0 |", "", 0},
    {"letters before the first header belong to no chunk but are counted", "ACG\n>s1\nGTT\n",
     "size=6 | s1@0+3:GTT | bases=1,1,2,2 | ACG=1 GTT=1", "", 0},
    {"letters before an only, empty header", "ACG\n>s1\n", "size=3 | FILE@0+3:ACG | bases=1,1,1,0 | ACG=1",
     "", 0},
    {"an invalid character warns once per value", ">x\nA-C\nG-T*\n",
     "size=4 | x@0+4:ACGT | bases=1,1,1,1 | ACG=1 CGT=1",
     kWarnDash +
         "* Warning : file \"FILE\" : invalid character '*' (\"0x2A\") on line 3, column 4 (ignored and not "
         "reported anymore on this file)\n",
     0},
    {"a byte above 0x7F prints its unsigned value",
     ">x\nA\xE9"
     "C\n",
     "size=2 | x@0+2:AC | bases=1,1,0,0 |",
     "* Warning : file \"FILE\" : invalid character '\xE9' (\"0xE9\") on line 2, column 2 (ignored and not "
     "reported anymore on this file)\n",
     0},
    {"a header character inside a line", ">x\nAC>G\n", "",
     "* Error : file \"FILE\" : invalid header char '>' on line 2, column 3\n", 1},
    {"header character after a tab", ">x\nAC\n\t#\n", "",
     "* Error : file \"FILE\" : invalid header char '#' on line 3, column 2\n", 1},
    {"a CR LF pair counts as two lines", ">x\r\nAC\r\nA:\r\n", "",
     "* Error : file \"FILE\" : invalid header char ':' on line 5, column 2\n", 1},
    {"warnings before the error are kept", ">x\nA-C>\n", "",
     kWarnDash + "* Error : file \"FILE\" : invalid header char '>' on line 2, column 4\n", 1},
    {"headers only", ">x\n>y\n\n", "", "* Error : empty file \"FILE\"\n", 1},
    {"an empty file", "", "", "* Error : empty file \"FILE\"\n", 1},
};

TEST(FastaReader, Cases) {
    TempDir dir;
    for (const auto& c : kReaderCases) {
        SCOPED_TRACE(c.name);
        const auto r = load(dir.write("in.fa", c.content));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(FastaReader, NamesAreCutAt1024Characters) {
    TempDir dir;
    const std::string path = dir.write("long.fa", ">" + std::string(1500, 'n') + "\nAC\n");
    SequenceData d;
    std::array<std::int64_t, 4> bases{};
    std::array<std::int64_t, 64> tri{};
    CreateData(path, d, bases.data(), tri.data());
    ASSERT_EQ(d.nbchunks, 1);
    EXPECT_EQ(d.chunkname[0], std::string(1024, 'n'));
}

TEST(FastaReader, CountsAreAddedToTheCallersTables) {
    TempDir dir;
    const std::string path = dir.write("a.fa", ">x\nACGT\n");
    SequenceData d;
    std::array<std::int64_t, 4> bases{10, 0, 0, 0};
    std::array<std::int64_t, 64> tri{};
    CreateData(path, d, bases.data(), tri.data());
    CreateData(path, d, bases.data(), tri.data());
    EXPECT_EQ(bases, (std::array<std::int64_t, 4>{12, 2, 2, 2}));
    EXPECT_EQ(tri[trinucleotide_code(0, 1, 2)], 2);
    EXPECT_EQ(d.datasize, 4);
    EXPECT_EQ(d.data.size(), 4u);
}

TEST(FastaReader, UnableToOpen) {
    TempDir dir;
    const std::string missing = dir.path() + "/missing.fa";
    auto r = run_in_child([&] {
        SequenceData d;
        std::array<std::int64_t, 4> bases{};
        std::array<std::int64_t, 64> tri{};
        CreateData(missing, d, bases.data(), tri.data());
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "* Error : unable to open \"" + missing + "\": errno = 2 \n");
    // A directory opens; its first read fails with EISDIR.
    r = run_in_child([&] {
        SequenceData d;
        std::array<std::int64_t, 4> bases{};
        std::array<std::int64_t, 64> tri{};
        CreateData(dir.path(), d, bases.data(), tri.data());
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "* Error : unable to open \"" + dir.path() + "\": errno = 21 \n");
}

// The reader's rules applied one character at a time to a string in memory.
struct Reference {
    std::string letters;  // the stored letters of every chunk, back to back
    std::vector<std::string> names;
    std::vector<std::int64_t> sizes;
    std::int64_t datasize = 0;
    std::array<std::int64_t, 4> bases{};
    std::array<std::int64_t, 64> tri{};
};

Reference reference_load(const std::string& text) {
    Reference r;
    std::string current_letters;
    bool open = false;
    std::int64_t window = 0, fill = 0;
    auto close = [&] {
        if (!open) return;
        if (!current_letters.empty()) {
            r.letters += current_letters;
            r.sizes.push_back(static_cast<std::int64_t>(current_letters.size()));
        } else {
            r.names.pop_back();
        }
        current_letters.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '>') {
            close();
            std::string name;
            for (++i; i < text.size() && text[i] != '\n' && text[i] != '\r'; ++i)
                if (name.size() < 1024) name += (text[i] == ' ' || text[i] == '\t') ? '_' : text[i];
            r.names.push_back(name);
            open = true;
            current_letters.clear();
            window = fill = 0;
            continue;
        }
        const std::uint8_t code = kCodeOf[static_cast<unsigned char>(c)];
        if (code == kNotALetter) continue;
        ++r.datasize;
        current_letters += c;
        const std::size_t at = std::string("ACGTUacgtu").find(c);
        if (at == std::string::npos) continue;
        const std::int64_t b = at % 5 == 4 ? 3 : static_cast<std::int64_t>(at % 5);
        ++r.bases[b];
        window = ((window << 2) | b) & 63;
        if (++fill >= 3) ++r.tri[window];
    }
    close();
    return r;
}

TEST(FastaReader, LargeFileAgreesWithReference) {
    // About 12 MB of records with mixed line ends, blanks, ambiguity letters and empty
    // records, read across several 4 MiB blocks; one header straddles a block boundary.
    std::mt19937_64 rng(20261222);
    std::string text;
    const std::string alphabet = "ACGTACGTACGTacgtNnRYU";
    std::int64_t record = 0;
    bool straddled = false;
    while (text.size() < 12'000'000) {
        if (!straddled && text.size() + 300'000 > 4'194'304) {  // records stay below 250 kB
            // Pad with one line so that the next header starts 100 bytes before the
            // end of the first block.
            straddled = true;
            text += ">pad\n";
            text += std::string(4'194'304 - 100 - text.size() - 1, 'g');
            text += '\n';
            text += ">straddling header " + std::string(200, 'h') + "\n";
        } else {
            text += ">rec " + std::to_string(record++) + ((rng() % 3 == 0) ? "\r\n" : "\n");
        }
        if (rng() % 50 == 0) continue;  // an empty record
        const std::int64_t lines = 1 + static_cast<std::int64_t>(rng() % 4000);
        for (std::int64_t l = 0; l < lines; ++l) {
            for (int k = 0; k < 60; ++k) text += alphabet[rng() % alphabet.size()];
            if (rng() % 10 == 0) text += ' ';
            text += (rng() % 4 == 0) ? "\r\n" : "\n";
        }
    }
    TempDir dir;
    const std::string path = dir.write("big.fa", text);
    SequenceData d;
    std::array<std::int64_t, 4> bases{};
    std::array<std::int64_t, 64> tri{};
    CreateData(path, d, bases.data(), tri.data());

    ASSERT_EQ(text.substr(4'194'304 - 100, 11), ">straddling");
    const Reference ref = reference_load(text);
    ASSERT_EQ(d.datasize, ref.datasize);
    ASSERT_EQ(d.nbchunks, static_cast<std::int64_t>(ref.names.size()));
    EXPECT_EQ(d.chunkname, ref.names);
    EXPECT_EQ(d.chunksize, ref.sizes);
    std::int64_t start = 0;
    for (std::int64_t i = 0; i < d.nbchunks; ++i) {
        ASSERT_EQ(d.chunkstart[i], start) << i;
        start += d.chunksize[i];
    }
    std::string letters(d.data.size(), ' ');
    for (std::size_t i = 0; i < d.data.size(); ++i) letters[i] = kLetters[d.data[i]];
    EXPECT_TRUE(letters == ref.letters);
    EXPECT_EQ(bases, ref.bases);
    EXPECT_EQ(tri, ref.tri);
}

}  // namespace
}  // namespace dunal
