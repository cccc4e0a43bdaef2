// align/tuple_list.cpp: making, cutting and freeing Tuples, TupleLists and MAs.
//
// The Tuples and TupleLists of hit detection live in the Feature's scan pools. Freeing
// them here only unlinks them; the Tuples dropped are noted in the Feature's
// freed_tuples, which the scanning thread gives back to the pool once the chain worker
// that dropped them is joined (see seed/hit_detection.cpp).
// An MA gets its own copies of its Tuples from the MA pools; those are released again
// by FreeMA. A chain crew member's shadow Feature takes them from the strand Feature's
// pools, one CreateMA at a time under that Feature's ma_pool_mutex.
#include "align/tuple_list.hpp"

#include <cinttypes>
#include <mutex>
#include <new>

namespace dunal {

Tuple* CreateTuple(TupleStore& f, std::int64_t pos, std::int64_t diag, std::int64_t size) {
    Tuple* t = f.scan_tuples.alloc({"_tuple_tmp", "CreateTuple()"});
    t->pos = pos;
    t->diag = diag;
    t->size = size;
    return t;
}

TupleList* CreateTupleList(TupleStore& f, Tuple* head) {
    // The sites from read-only data: one built on the stack is read back by a wider load
    // than its stores, which waits for every pending store (the scan's table misses).
    static constexpr AllocSite kEmptySite{"tl", "CreateTupleList()"};
    static constexpr AllocSite kSite{"_tl_tmp", "CreateTupleList()"};
    if (head == nullptr) return f.scan_lists.alloc(kEmptySite);

    TupleList* tl = f.scan_lists.alloc(kSite);
    tl->head = head;
    std::int64_t max_end = head->pos;
    for (Tuple* t = head; t != nullptr; t = t->next) {
        t->owner = tl;
        if (t->pos > max_end) max_end = t->pos;
    }
    tl->max_end = max_end;
    if (f.tuple_list_tail != nullptr) f.tuple_list_tail->next = tl;
    f.tuple_list_tail = tl;
    return tl;
}

void FreeTupleList(TupleStore& /*f*/, TupleList* tl, TupleList* prev, TupleList*& tail) {
    prev->next = tl->next;
    if (tail == tl) tail = prev;
    tl->next = nullptr;
    tl->head = nullptr;  // its Tuples were noted as freed when they were cut out
    // A diagonal slot still holding one of its Tuples holds none. A list handed to a
    // worker is taken already, and the scan may be reading the flag: no write then.
    if (!tl->taken) tl->taken = true;
}

namespace {

// Notes the run first..last as dropped; a Tuple that cannot be noted stays in the pool
// until the scan ends.
void note_freed(ChainContext& f, Tuple* first, Tuple* last) {
    try {
        for (Tuple* t = first;; t = t->next) {
            f.freed_tuples.push_back(t);
            if (t == last) break;
        }
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

void FreeTuples(ChainContext& f, TupleList* tl, Tuple* before, Tuple* first, Tuple* last) {
    note_freed(f, first, last);
    Tuple* after = last->next;
    if (before != nullptr) {
        before->next = after;
    } else {
        tl->head = after;
    }
    last->next = nullptr;
}

MA* CreateMA(std::int64_t query_start, std::int64_t text_start, std::int64_t query_end, std::int64_t text_end,
             TupleList* tl, Tuple* before, Tuple* first, Tuple* last, std::int64_t score, ChainContext& f) {
    ChainContext& pools = f.ma_pool_owner != nullptr ? *f.ma_pool_owner : f;
    std::unique_lock<std::mutex> pool_lock;
    if (f.ma_pool_owner != nullptr) pool_lock = std::unique_lock<std::mutex>(pools.ma_pool_mutex);
    MA* ma = pools.ma_records.alloc({"ma", "CreateMA()"});
    ma->query_start = query_start;
    ma->text_start = text_start;
    ma->query_end = query_end;
    ma->text_end = text_end;
    ma->score = score;
    ma->reverse = f.reverse;
    ma->text_chunk_index = f.text_chunk_index;
    ma->query_chunk_index = f.query_chunk_index;

    // Copy the run into the MA's own Tuples, moving the diagonals to text - query.
    const std::int64_t offset = f.query_length_offset;
    Tuple* copy_tail = nullptr;
    for (Tuple* t = first;; t = t->next) {
        Tuple* c = pools.ma_tuples.alloc({"ma", "CreateMA()"});
        c->pos = t->pos;
        c->diag = t->diag - offset;
        c->size = t->size;
        if (copy_tail != nullptr) {
            copy_tail->next = c;
        } else {
            ma->tuples = c;
        }
        copy_tail = c;
        if (t == last) break;
    }
    if (pool_lock.owns_lock()) pool_lock.unlock();

    // Detach the run from the list.
    note_freed(f, first, last);
    Tuple* after = last->next;
    if (before != nullptr) {
        before->next = after;
    } else {
        tl->head = after;
    }
    last->next = nullptr;

    if (f.ma_tail != nullptr) {
        f.ma_tail->next = ma;
    } else {
        f.ma_head = ma;
    }
    f.ma_tail = ma;
    ++f.alignments_detected;
    return ma;
}

void FreeMA(ChainContext& f, MA* ma) {
    Tuple* t = ma->tuples;
    while (t != nullptr) {
        Tuple* next = t->next;
        f.ma_tuples.release(t);
        t = next;
    }
    ma->tuples = nullptr;
    f.ma_records.release(ma);
}

std::string tuple_trace_text(const Tuple& t) {
    char line[256];
    const int n = std::snprintf(line, sizeof line,
                                "\t tuple : [(%9" PRId64 ",%9" PRId64 "),(%9" PRId64 ",%9" PRId64 ")] \t diag : %9" PRId64
                                " \t size : %9" PRId64 " \n",
                                t.pos - t.diag - t.size, t.pos - t.diag, t.pos - t.size, t.pos, t.diag, t.size);
    return std::string(line, static_cast<std::size_t>(n));
}

void print_tuple_trace(std::FILE* out, const Tuple& t) {
    const std::string line = tuple_trace_text(t);
    std::fwrite(line.data(), 1, line.size(), out);
}

}  // namespace dunal
