#include "sequence/fasta_reader.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sequence/alphabet.hpp"
#include "support/subprocess.hpp"

namespace dunal {
namespace {

using dunal::testing::run_dunal;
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
    // Built by appends: GCC 12 misreads ">" + std::string(...) here (-Wrestrict).
    std::string text = ">";
    text.append(1500, 'n');
    text += "\nAC\n";
    const std::string path = dir.write("long.fa", text);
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

// About 12 MB of records with mixed line ends, blanks, ambiguity letters and empty
// records, read across several 4 MiB blocks; one header straddles a block boundary.
std::string large_text() {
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
    return text;
}

TEST(FastaReader, LargeFileAgreesWithReference) {
    const std::string text = large_text();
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

// gzip input is read as its inflated text, whatever the file's name.

// One gzip member holding text, made with zlib.
std::string gzip(const std::string& text, int level = 6) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// The text cut at the given offsets, each piece its own member, back to back.
std::string gzip_members(const std::string& text, const std::vector<std::size_t>& cuts, int level = 6) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        out += gzip(text.substr(from, cut - from), level);
        from = cut;
    }
    return out + gzip(text.substr(from), level);
}

TEST(FastaReaderGzip, CasesReadAsTheirText) {
    // Every case of the plain table gives the same result, messages and status when the
    // file is gzip data named .fa, or two members cut mid-text; plain text named .gz
    // stays plain text.
    TempDir dir;
    for (const auto& c : kReaderCases) {
        SCOPED_TRACE(c.name);
        const std::string files[] = {
            dir.write("gzip.fa", gzip(c.content)),
            dir.write("members.fa.gz", gzip_members(c.content, {c.content.size() / 2})),
            dir.write("plain.fa.gz", c.content),
        };
        for (const auto& path : files) {
            SCOPED_TRACE(path);
            const auto r = load(path);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
        }
    }
}

// Loads text and its gzip form: every field and count agrees, all of `data` included.
void expect_same_load(const std::string& text, const std::string& compressed) {
    TempDir dir;
    const std::string plain_path = dir.write("plain.fa", text);
    const std::string gzip_path = dir.write("text.fa.gz", compressed);
    SequenceData plain, inflated;
    std::array<std::int64_t, 4> plain_bases{}, inflated_bases{};
    std::array<std::int64_t, 64> plain_tri{}, inflated_tri{};
    CreateData(plain_path, plain, plain_bases.data(), plain_tri.data());
    CreateData(gzip_path, inflated, inflated_bases.data(), inflated_tri.data());
    EXPECT_EQ(inflated.datasize, plain.datasize);
    EXPECT_EQ(inflated.data.size(), plain.data.size());
    EXPECT_TRUE(inflated.data == plain.data);
    EXPECT_EQ(inflated.nbchunks, plain.nbchunks);
    // A file without a named chunk names its one chunk after itself.
    for (auto& name : plain.chunkname) name = replace_all(name, plain_path, "FILE");
    for (auto& name : inflated.chunkname) name = replace_all(name, gzip_path, "FILE");
    EXPECT_EQ(inflated.chunkname, plain.chunkname);
    EXPECT_EQ(inflated.chunkstart, plain.chunkstart);
    EXPECT_EQ(inflated.chunksize, plain.chunksize);
    EXPECT_EQ(inflated_bases, plain_bases);
    EXPECT_EQ(inflated_tri, plain_tri);
}

TEST(FastaReaderGzip, LargeFileInMembersLoadsAsThePlainFile) {
    // The 12 MB text in four members (one empty), cut inside a line, inside the header
    // that straddles the first 4 MiB, and at a line end: many inflated blocks and input
    // reads, and member ends anywhere in them.
    const std::string text = large_text();
    const std::size_t in_header = 4'194'304 - 100 + 7;
    const std::size_t line_end = text.find('\n', 9'000'000) + 1;
    const std::string members = gzip_members(text, {1'234'567, in_header, in_header, line_end}, 1);
    expect_same_load(text, members);
}

TEST(FastaReaderGzip, LettersBeforeTheFirstHeaderAcrossBlocks) {
    // The first chunk's letters are stored over the letters before the first header;
    // here those lie in earlier inflated blocks than the header. With an only, empty
    // header they are the whole file's one chunk.
    std::string before;
    for (int line = 0; line < 6000; ++line) before += "ACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAAC\n";
    for (const std::string& text : {before + ">s1\nGGGCCC\nTTA\n", before + ">s1\n>s2\n\n"}) {
        SCOPED_TRACE(text.substr(before.size()));
        expect_same_load(text, gzip(text));
    }
}

TEST(FastaReaderGzip, DamagedOrTruncatedDataIsAnInputFileError) {
    const std::string text = ">s1\nACGTACGTAC\nGGTT\n";
    const std::string whole = gzip(text);
    auto with_byte = [&](std::string bytes, std::size_t at, char value) {
        bytes[at] = value;
        return bytes;
    };
    auto flipped = [&](std::string bytes, std::size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        return bytes;
    };
    const std::string eof = "* Error : file \"FILE\" : damaged gzip data (unexpected end of file)\n";
    const struct {
        const char* name;
        std::string bytes;
        std::string err;
    } cases[] = {
        {"cut inside the deflate data", whole.substr(0, whole.size() / 2), eof},
        {"cut inside the trailer", whole.substr(0, whole.size() - 3), eof},
        {"the magic bytes alone", "\x1f\x8b", eof},
        {"a bad CRC-32", flipped(whole, whole.size() - 8),
         "* Error : file \"FILE\" : damaged gzip data (incorrect data check)\n"},
        {"a bad length", flipped(whole, whole.size() - 4),
         "* Error : file \"FILE\" : damaged gzip data (incorrect length check)\n"},
        // The first deflate block header says final block of type 3, which does not exist.
        {"an invalid block type", with_byte(whole, 10, '\x07'),
         "* Error : file \"FILE\" : damaged gzip data (invalid block type)\n"},
        {"a compression method other than deflate", with_byte(whole, 2, '\x07'),
         "* Error : file \"FILE\" : damaged gzip data (unknown compression method)\n"},
        {"bytes after the last member", whole + "trailing",
         "* Error : file \"FILE\" : damaged gzip data (incorrect header check)\n"},
        {"a damaged second member", whole + with_byte(gzip(">s2\nTTTT\n"), 10, '\x07'),
         "* Error : file \"FILE\" : damaged gzip data (invalid block type)\n"},
        {"a second member cut short", whole + gzip(">s2\nTTTT\n").substr(0, 12), eof},
        // Text before the fault is scanned first: its warning comes before the error.
        {"a warning before the fault", gzip(">x\nA-C\n").substr(0, gzip(">x\nA-C\n").size() - 2),
         kWarnDash + eof},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = load(dir.write("damaged.fa.gz", c.bytes));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(FastaReaderGzip, WholeRunOnAGzipPairPrintsWhatThePlainPairPrints) {
    auto read_file = [](const std::string& path) {
        std::string content;
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            char buffer[65536];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) content.append(buffer, n);
            std::fclose(f);
        }
        return content;
    };
    const std::string a = std::string(DUNAL_SOURCE_DIR) + "/examples/dwv.fa";
    const std::string b = std::string(DUNAL_SOURCE_DIR) + "/examples/vdv1.fa";
    TempDir dir;
    const std::string a_gz = dir.write("a.fa.gz", gzip(read_file(a)));
    const std::string b_gz = dir.write("b.fa.gz", gzip_members(read_file(b), {5000}));
    const auto plain = run_dunal({"-d", "2", a, b});
    const auto inflated = run_dunal({"-d", "2", a_gz, b_gz});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(inflated.status, 0) << inflated.err;
    EXPECT_NE(plain.out.find("Deformed_wing_virus"), std::string::npos);
    EXPECT_TRUE(inflated.out == plain.out);
}

// Loads content from a pipe that a thread fills as the reader reads, under the name
// FILE: a text that cannot seek, read once.
void load_from_pipe(const std::string& content, SequenceData& d, std::array<std::int64_t, 4>& bases,
                    std::array<std::int64_t, 64>& tri) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        for (std::size_t at = 0; at < content.size();) {
            const ssize_t n = ::write(fds[1], content.data() + at, content.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    CreateData("FILE", d, bases.data(), tri.data(), fds[0]);
    writer.join();
}

TEST(FastaReader, CasesReadFromAPipe) {
    // Every case of the table gives the same result, messages and status through a pipe,
    // as plain text and as gzip data: the one pass sees what the two passes see.
    for (const auto& c : kReaderCases) {
        SCOPED_TRACE(c.name);
        for (const std::string& content : {c.content, gzip(c.content)}) {
            const auto r = run_in_child([&] {
                SequenceData d;
                std::array<std::int64_t, 4> bases{};
                std::array<std::int64_t, 64> tri{};
                load_from_pipe(content, d, bases, tri);
                std::fputs(describe(d, bases, tri).c_str(), stdout);
            });
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
        }
    }
}

TEST(FastaReader, LargeTextFromAPipeLoadsAsTheFile) {
    // Many reads of a pipe's size, headers and lines across them, and letters before the
    // first header (stored over by the first chunk's): every field and count agrees.
    std::string before;
    for (int line = 0; line < 3000; ++line) {
        before += "ACGTTGCAACGTNGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAAC\n";
    }
    for (const std::string& text : {large_text(), before + ">s1\nGGGCCC\n" + large_text()}) {
        TempDir dir;
        const std::string path = dir.write("plain.fa", text);
        SequenceData plain, piped;
        std::array<std::int64_t, 4> plain_bases{}, piped_bases{};
        std::array<std::int64_t, 64> plain_tri{}, piped_tri{};
        CreateData(path, plain, plain_bases.data(), plain_tri.data());
        load_from_pipe(text, piped, piped_bases, piped_tri);
        EXPECT_EQ(piped.datasize, plain.datasize);
        EXPECT_TRUE(piped.data == plain.data);
        EXPECT_EQ(piped.chunkname, plain.chunkname);
        EXPECT_EQ(piped.chunkstart, plain.chunkstart);
        EXPECT_EQ(piped.chunksize, plain.chunksize);
        EXPECT_EQ(piped_bases, plain_bases);
        EXPECT_EQ(piped_tri, plain_tri);
    }
}

}  // namespace
}  // namespace dunal
