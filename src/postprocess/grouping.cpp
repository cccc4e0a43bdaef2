// Grouping of alignment fragments.
//
// A pass sweeps one group (a run of MAs of one text chunk) in list order. Each MA gets
// a queue entry (window queue, by text end) and a tree entry (diagonal tree, by end
// diagonal). link_search pairs the new entry with nearby earlier ones: the earlier MA
// is the producer, the new one the customer, and the link value is
//
//   B = s_c + s_p + gap_open + |a_c - e_p| * gap_extend - |min(qg, tg) * max_abs_cost|
//
// (a_c the customer's start diagonal, e_p the producer's end diagonal, qg and tg the
// query and text gaps between them), kept only when B beats both scores. Once the sweep
// has passed an MA's text end by more than the window, the MA is retired: if it and its
// best customer are each other's best link and their anchor Tuples can be spliced, the
// customer is absorbed and the merged MA is entered again.
#include "postprocess/grouping.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "align/tuple_list.hpp"
#include "postprocess/grouping_internal.hpp"
#include "run/fatal.hpp"

namespace dunal {

namespace {

constexpr AllocSite kListEntrySite{"new_list_MA", "\"queue_push_and_sort_MA\"()"};
constexpr AllocSite kNodeSite{"n", "\"new_avl_node\"()"};
constexpr AllocSite kFirstSite{"first", "\"new_data()\"()"};
constexpr AllocSite kFirstCustomerSite{"first->customer", "\"new_data()\"()"};
constexpr AllocSite kFirstProducerSite{"first->producer", "\"new_data()\"()"};
constexpr AllocSite kListCustomerSite{"l->customer", "\"main_regroup\"()"};
constexpr AllocSite kListProducerSite{"l->producer", "\"main_regroup\"()"};

constexpr std::string_view kInsertDepthError =
    "* Error : \"maximal avl tree heigh exceeded, (try with -w 0 parameter)\\n\"";
constexpr std::string_view kDeleteDepthError =
    "* Error : \"maximal avltree heigh exceeded, (try with -w 0 parameter)\"";

// Dynamic-programming budget of a merge: reach and area limits.
constexpr std::int64_t kMergeBudget = 131072;
// A splice pair of a larger gap area is never chosen.
constexpr std::int64_t kSpliceArea = 524288;

constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

std::int64_t start_diagonal(const MA& m) { return m.query_start - m.text_start; }
std::int64_t end_diagonal(const MA& m) { return m.query_end - m.text_end; }

std::int64_t query_end(const Tuple& t) { return t.pos - t.diag; }
std::int64_t query_start(const Tuple& t) { return t.pos - t.diag - t.size; }
std::int64_t text_end(const Tuple& t) { return t.pos; }
std::int64_t text_start(const Tuple& t) { return t.pos - t.size; }

std::int64_t abs64(std::int64_t v) { return v < 0 ? -v : v; }

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax64 : kMin64;
    return r;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax64 : kMin64;
    return r;
}

// a x b > limit, for a > 0, without overflow.
bool product_exceeds(std::int64_t a, std::int64_t b, std::int64_t limit) {
    if (b <= 0) return false;
    std::int64_t r;
    return __builtin_mul_overflow(a, b, &r) || r > limit;
}

// The link value of producer p and customer c (also the score of their merge).
std::int64_t link_value(const MA& p, const MA& c, const Settings& settings) {
    const std::int64_t qg = c.query_start - p.query_end;
    const std::int64_t tg = c.text_start - p.text_end;
    return c.score + p.score + settings.params.gap_open +
           abs64(start_diagonal(c) - end_diagonal(p)) * settings.params.gap_extend -
           abs64(std::min(qg, tg) * settings.max_abs_cost);
}

void unlink_entry(EntryList& list, ProdAndCust* e) {
    if (e->previous != nullptr) {
        e->previous->next = e->next;
    } else {
        list.head = e->next;
    }
    if (e->next != nullptr) {
        e->next->previous = e->previous;
    } else {
        list.tail = e->previous;
    }
    e->next = nullptr;
    e->previous = nullptr;
}

// Frees a tree entry: its tables go back to the pool, the entry is marked so that every
// table still holding it drops it before its next use.
void free_tree_entry(GroupingState& s, ProdAndCust* e) {
    if (e->customer != nullptr) s.tables.release(e->customer);
    if (e->producer != nullptr) s.tables.release(e->producer);
    e->customer = nullptr;
    e->producer = nullptr;
    e->freed = true;
}

Tuple* last_tuple_of(const MA& m) {
    Tuple* t = m.tuples;
    while (t != nullptr && t->next != nullptr) t = t->next;
    return t;
}

void push_path(GroupingState& s, AvlNode* n, std::uint8_t dir, std::string_view depth_error) {
    if (s.depth >= kMaxTreePath - 1) numerical_error(depth_error);
    s.path_nodes[static_cast<std::size_t>(s.depth)] = n;
    s.path_dirs[static_cast<std::size_t>(s.depth)] = dir;
    ++s.depth;
}

// The link that holds path_nodes[i]: the root, or a child link of path_nodes[i - 1].
AvlNode*& child_slot(GroupingState& s, int i) {
    if (i == 0) return s.root;
    AvlNode* parent = s.path_nodes[static_cast<std::size_t>(i - 1)];
    return s.path_dirs[static_cast<std::size_t>(i - 1)] != 0 ? parent->right : parent->left;
}

// Rotates a subtree whose root y has balance +2 or -2; gives the new root and whether the
// subtree became one level lower than before the rotation.
AvlNode* rebalance(AvlNode* y, bool& lowered) {
    if (y->balance > 0) {
        AvlNode* x = y->right;
        if (x->balance < 0) {
            AvlNode* w = x->left;
            x->left = w->right;
            w->right = x;
            y->right = w->left;
            w->left = y;
            y->balance = static_cast<std::int8_t>(w->balance > 0 ? -1 : 0);
            x->balance = static_cast<std::int8_t>(w->balance < 0 ? 1 : 0);
            w->balance = 0;
            lowered = true;
            return w;
        }
        y->right = x->left;
        x->left = y;
        if (x->balance == 0) {
            x->balance = -1;
            y->balance = 1;
            lowered = false;
        } else {
            x->balance = 0;
            y->balance = 0;
            lowered = true;
        }
        return x;
    }
    AvlNode* x = y->left;
    if (x->balance > 0) {
        AvlNode* w = x->right;
        x->right = w->left;
        w->left = x;
        y->left = w->right;
        w->right = y;
        y->balance = static_cast<std::int8_t>(w->balance < 0 ? 1 : 0);
        x->balance = static_cast<std::int8_t>(w->balance > 0 ? -1 : 0);
        w->balance = 0;
        lowered = true;
        return w;
    }
    y->left = x->right;
    x->right = y;
    if (x->balance == 0) {
        x->balance = 1;
        y->balance = -1;
        lowered = false;
    } else {
        x->balance = 0;
        y->balance = 0;
        lowered = true;
    }
    return x;
}

// Merges m2 (entry e2) into m (entry e) after their Tuples have been joined.
void merge_MA(ProdAndCust* e, ProdAndCust* e2, GroupingState& s, StrandState& f) {
    MA* m = e->alignment;
    MA* m2 = e2->alignment;
    ++f.alignments_linked;

    tree_q_delete(s, m2);
    if (ProdAndCust* q2 = queue_extract_MA(s.queue, m2); q2 != nullptr) s.queue_entries.release(q2);
    m2->tuples = nullptr;

    m->score = link_value(*m, *m2, *f.settings);
    m->query_end = m2->query_end;
    m->text_end = m2->text_end;

    // Links of the two entries that the merge does not keep.
    compact_table(e->customer);
    for (std::int64_t i = 1; i < e->customer->count; ++i)
        table_MA_delete(e->customer->entries[i]->producer, e);
    compact_table(e2->producer);
    for (std::int64_t i = 1; i < e2->producer->count; ++i)
        table_MA_delete(e2->producer->entries[i]->customer, e2);
    s.tables.release(e->customer);
    s.tables.release(e2->producer);
    e->customer = nullptr;
    e2->producer = nullptr;

    // The merged MA enters again, with m2's customers and m's producers.
    TableMA* customers = e2->customer;
    TableMA* producers = e->producer;
    e2->customer = nullptr;
    e->producer = nullptr;
    queue_push_and_sort_MA(s.queue, m, s.queue_entries);
    AvlNode* node = nullptr;
    ProdAndCust* merged = tree_enter(s, m, customers, producers, node);

    compact_table(customers);
    const std::int64_t n = customers->count;
    const std::array<ProdAndCust*, 4> taken = customers->entries;
    for (std::int64_t i = 0; i < n; ++i) {
        ProdAndCust* c = taken[static_cast<std::size_t>(i)];
        table_MA_delete(c->producer, e2);
        table_MA_insert(c->producer, merged, m->score, c);
    }

    link_search(merged, node, f);
    free_tree_entry(s, e);
    free_tree_entry(s, e2);
}

}  // namespace

bool next_window(std::int64_t& w, double coefficient, std::int64_t window_max) {
    // The integer part of w x coefficient, plus 1, exceeds window_max exactly when the
    // product reaches window_max; comparing before converting keeps the cast in range.
    const double product = static_cast<double>(w) * coefficient;
    if (!(product < static_cast<double>(window_max))) return false;
    w = static_cast<std::int64_t>(product) + 1;
    return true;
}

void compact_table(TableMA* table) {
    if (table == nullptr) return;
    std::size_t kept = 0;
    const auto count = static_cast<std::size_t>(table->count);
    for (std::size_t i = 0; i < count; ++i) {
        if (table->entries[i]->freed) continue;
        table->values[kept] = table->values[i];
        table->entries[kept] = table->entries[i];
        ++kept;
    }
    for (std::size_t i = kept; i < count; ++i) {
        table->values[i] = 0;
        table->entries[i] = nullptr;
    }
    table->count = static_cast<std::int64_t>(kept);
}

int table_MA_insert(TableMA* table, ProdAndCust* x, std::int64_t value, ProdAndCust* owner) {
    // A table handed over to a merged entry no longer belongs to its old owner.
    if (table == nullptr) return 0;
    compact_table(table);
    ProdAndCust* displaced = nullptr;
    std::size_t slot;
    if (table->count < 4) {
        slot = static_cast<std::size_t>(table->count);
        ++table->count;
    } else {
        if (table->values[3] >= value) return 0;
        displaced = table->entries[3];
        slot = 3;
    }
    while (slot > 0 && table->values[slot - 1] < value) {
        table->values[slot] = table->values[slot - 1];
        table->entries[slot] = table->entries[slot - 1];
        --slot;
    }
    table->values[slot] = value;
    table->entries[slot] = x;
    if (displaced != nullptr && owner != nullptr) {
        if (table == owner->producer) {
            table_MA_delete(displaced->customer, owner);
        } else if (table == owner->customer) {
            table_MA_delete(displaced->producer, owner);
        }
    }
    return 1;
}

void table_MA_delete(TableMA* table, ProdAndCust* x) {
    if (table == nullptr) return;
    compact_table(table);
    const auto count = static_cast<std::size_t>(table->count);
    std::size_t i = 0;
    while (i < count && table->entries[i] != x) ++i;
    if (i == count) {
        warn("table_MA_delete() element not found");
        return;
    }
    for (; i + 1 < count; ++i) {
        table->values[i] = table->values[i + 1];
        table->entries[i] = table->entries[i + 1];
    }
    table->values[count - 1] = 0;
    table->entries[count - 1] = nullptr;
    --table->count;
}

void list_insert_sorted(EntryList& list, ProdAndCust* entry) {
    const std::int64_t end = entry->alignment->text_end;
    ProdAndCust* after = list.tail;
    while (after != nullptr && after->alignment->text_end > end) after = after->previous;
    entry->previous = after;
    entry->next = after != nullptr ? after->next : list.head;
    if (entry->next != nullptr) {
        entry->next->previous = entry;
    } else {
        list.tail = entry;
    }
    if (after != nullptr) {
        after->next = entry;
    } else {
        list.head = entry;
    }
}

ProdAndCust* queue_push_and_sort_MA(EntryList& list, MA* alignment, Pool<ProdAndCust>& pool) {
    ProdAndCust* e = pool.alloc(kListEntrySite);
    e->alignment = alignment;
    list_insert_sorted(list, e);
    return e;
}

ProdAndCust* queue_extract_MA(EntryList& list, MA* alignment) {
    for (ProdAndCust* e = list.head; e != nullptr; e = e->next) {
        if (e->alignment == alignment) {
            unlink_entry(list, e);
            return e;
        }
    }
    warn("queue_extract_MA() : missing MA in the queue");
    return nullptr;
}

AvlNode* avl_probe(GroupingState& s, std::int64_t key) {
    s.depth = 0;
    AvlNode* below = nullptr;  // nearest smaller key on the path
    AvlNode* above = nullptr;  // nearest larger key on the path
    for (AvlNode* p = s.root; p != nullptr;) {
        if (key == p->key) return p;
        const std::uint8_t dir = key > p->key ? 1 : 0;
        push_path(s, p, dir, kInsertDepthError);
        if (dir != 0) {
            below = p;
            p = p->right;
        } else {
            above = p;
            p = p->left;
        }
    }
    AvlNode* n = s.nodes.alloc(kNodeSite);
    n->key = key;
    n->previous_diagonal = below;
    n->next_diagonal = above;
    if (below != nullptr) below->next_diagonal = n;
    if (above != nullptr) above->previous_diagonal = n;

    if (s.depth == 0) {
        s.root = n;
        return n;
    }
    child_slot(s, s.depth) = n;
    for (int i = s.depth - 1; i >= 0; --i) {
        AvlNode* y = s.path_nodes[static_cast<std::size_t>(i)];
        y->balance =
            static_cast<std::int8_t>(y->balance + (s.path_dirs[static_cast<std::size_t>(i)] != 0 ? 1 : -1));
        if (y->balance == 0) break;                         // same height as before
        if (y->balance == 1 || y->balance == -1) continue;  // one level higher
        bool lowered = false;
        child_slot(s, i) = rebalance(y, lowered);
        break;
    }
    return n;
}

AvlNode* avl_search_for_delete(GroupingState& s, std::int64_t key) {
    s.depth = 0;
    s.found = nullptr;
    for (AvlNode* p = s.root; p != nullptr;) {
        if (key == p->key) {
            s.found = p;
            return p;
        }
        const std::uint8_t dir = key > p->key ? 1 : 0;
        push_path(s, p, dir, kDeleteDepthError);
        p = dir != 0 ? p->right : p->left;
    }
    return nullptr;
}

void avl_delete_found(GroupingState& s) {
    AvlNode* p = s.found;
    if (p == nullptr) return;
    s.found = nullptr;
    if (p->previous_diagonal != nullptr) p->previous_diagonal->next_diagonal = p->next_diagonal;
    if (p->next_diagonal != nullptr) p->next_diagonal->previous_diagonal = p->previous_diagonal;

    const int k = s.depth;  // p stands at path index k
    if (p->right == nullptr) {
        child_slot(s, k) = p->left;
    } else if (p->right->left == nullptr) {
        AvlNode* r = p->right;
        r->left = p->left;
        r->balance = p->balance;
        child_slot(s, k) = r;
        push_path(s, r, 1, kDeleteDepthError);
    } else {
        // p's successor takes p's place; the path runs down to the successor's parent.
        push_path(s, p, 1, kDeleteDepthError);
        AvlNode* r = p->right;
        AvlNode* succ = nullptr;
        for (;;) {
            push_path(s, r, 0, kDeleteDepthError);
            succ = r->left;
            if (succ->left == nullptr) break;
            r = succ;
        }
        succ->left = p->left;
        r->left = succ->right;
        succ->right = p->right;
        succ->balance = p->balance;
        child_slot(s, k) = succ;
        s.path_nodes[static_cast<std::size_t>(k)] = succ;
        s.path_dirs[static_cast<std::size_t>(k)] = 1;
    }
    s.nodes.release(p);

    for (int i = s.depth - 1; i >= 0; --i) {
        AvlNode* y = s.path_nodes[static_cast<std::size_t>(i)];
        y->balance =
            static_cast<std::int8_t>(y->balance + (s.path_dirs[static_cast<std::size_t>(i)] != 0 ? -1 : 1));
        if (y->balance == 1 || y->balance == -1) break;  // same height as before
        if (y->balance == 0) continue;                   // one level lower
        bool lowered = false;
        child_slot(s, i) = rebalance(y, lowered);
        if (!lowered) break;
    }
    s.depth = 0;
}

ProdAndCust* tree_q_delete(GroupingState& s, MA* alignment) {
    AvlNode* n = avl_search_for_delete(s, end_diagonal(*alignment));
    if (n == nullptr) {
        warn("tree_q_delete() searched element not found : data empty");
        return nullptr;
    }
    ProdAndCust* e = queue_extract_MA(n->entries, alignment);
    if (n->entries.head == nullptr) avl_delete_found(s);
    return e;
}

ProdAndCust* tree_enter(GroupingState& s, MA* alignment, TableMA* customer, TableMA* producer,
                        AvlNode*& node) {
    node = avl_probe(s, end_diagonal(*alignment));
    ProdAndCust* e;
    if (node->entries.head != nullptr) {
        e = s.tree_entries.alloc(kListEntrySite);
        e->customer = customer != nullptr ? customer : s.tables.alloc(kListCustomerSite);
        e->producer = producer != nullptr ? producer : s.tables.alloc(kListProducerSite);
    } else {
        // new_data: the first entry of a new node
        e = s.tree_entries.alloc(kFirstSite);
        e->customer = customer != nullptr ? customer : s.tables.alloc(kFirstCustomerSite);
        e->producer = producer != nullptr ? producer : s.tables.alloc(kFirstProducerSite);
    }
    e->alignment = alignment;
    e->last_tuple = last_tuple_of(*alignment);
    list_insert_sorted(node->entries, e);
    return e;
}

void link_search(ProdAndCust* entry, AvlNode* node, StrandState& f) {
    const MA* m = entry->alignment;
    const std::int64_t a = start_diagonal(*m);
    const Parameters& params = f.settings->params;
    const std::int64_t gap_extend = params.gap_extend;
    std::int64_t lowest = kMin64;
    std::int64_t highest = kMax64;
    if (gap_extend != 0) {
        // Diagonal reach D: the score pays for at most this many extension columns.
        const std::int64_t d = params.gap_open / gap_extend + m->score / (-gap_extend) + 1;
        lowest = saturating_sub(a, d);
        highest = saturating_add(a, d);
    }
    const std::int64_t h = 2 * params.delta + 1;
    const std::int64_t reach = kMergeBudget / h;
    const Tuple* first = m->tuples;

    AvlNode* lower = node;
    AvlNode* upper = node->next_diagonal;
    bool from_lower = true;
    for (;;) {
        for (ProdAndCust* other = node->entries.tail; other != nullptr; other = other->previous) {
            ++f.grouping_tests;
            const MA* mp = other->alignment;
            if (mp == m) continue;
            const std::int64_t tg = m->text_start - mp->text_end;
            const std::int64_t qg = m->query_start - mp->query_end;
            if (abs64(tg) + 1 > reach || abs64(qg) + 1 > reach) continue;
            const Tuple* last = other->last_tuple;
            if (first == nullptr || last == nullptr) continue;
            const std::int64_t x = query_start(*first) - query_end(*last);
            const std::int64_t y = text_start(*first) - text_end(*last);
            if (product_exceeds(h + abs64(y - x), std::min(x, y), kMergeBudget)) continue;
            const std::int64_t value = link_value(*mp, *m, *f.settings);
            if (value <= std::max(m->score, mp->score)) continue;
            if (table_MA_insert(other->customer, entry, value, other) != 0) {
                if (table_MA_insert(entry->producer, other, value, entry) == 0)
                    table_MA_delete(other->customer, entry);
            }
        }
        if (from_lower) {
            lower = lower->previous_diagonal;
        } else {
            upper = upper->next_diagonal;
        }
        if (lower != nullptr && lower->key < lowest) lower = nullptr;
        if (upper != nullptr && upper->key > highest) upper = nullptr;
        if (lower != nullptr && upper != nullptr) {
            from_lower = !(upper->key - a < a - lower->key);
        } else if (lower != nullptr) {
            from_lower = true;
        } else if (upper != nullptr) {
            from_lower = false;
        } else {
            break;
        }
        node = from_lower ? lower : upper;
    }
}

bool splice_tuples(StrandState& f, MA* m, MA* m2) {
    Tuple* t = m->tuples;
    Tuple* o = m2->tuples;
    if (t == nullptr || o == nullptr) return false;
    const auto ends_before = [](const Tuple* u, const Tuple* v) {  // u ends before v on either sequence
        return query_end(*u) < query_end(*v) || text_end(*u) < text_end(*v);
    };
    Tuple* h = nullptr;
    Tuple* i = nullptr;
    if (ends_before(o, t)) {
        while (o != nullptr && ends_before(o, t)) o = o->next;
        if (o == nullptr) return false;
        h = t;
        i = o;
    } else {
        Tuple* c = t;
        while (c->next != nullptr && query_end(*c->next) <= query_end(*o) &&
               text_end(*c->next) <= text_end(*o)) {
            c = c->next;
        }
        std::int64_t best = kSpliceArea;
        for (; c != nullptr; c = c->next) {
            while (o != nullptr && ends_before(o, c)) o = o->next;
            if (o == nullptr) break;
            const std::int64_t qd = query_start(*o) - query_end(*c);
            const std::int64_t td = text_start(*o) - text_end(*c);
            if (qd < 1 || td < 1) {
                h = c;
                i = o;
                best = 0;
            } else if (!product_exceeds(qd, td, best - 1)) {
                h = c;
                i = o;
                best = qd * td;
            }
        }
        if (h == nullptr) return false;
    }

    // I loses the letters it shares with H on either sequence.
    const std::int64_t overlap = std::max(query_end(*h) - query_start(*i), text_end(*h) - text_start(*i));
    if (overlap > 0) i->size -= overlap;

    for (Tuple* d = h->next; d != nullptr;) {
        Tuple* next = d->next;
        f.ma_tuples.release(d);
        d = next;
    }
    for (Tuple* d = m2->tuples; d != i;) {
        Tuple* next = d->next;
        f.ma_tuples.release(d);
        d = next;
    }
    h->next = i;
    m2->tuples = i;
    return true;
}

void window_deleter(std::int64_t limit, GroupingState& s, StrandState& f) {
    while (s.queue.head != nullptr && s.queue.head->alignment->text_end < limit) {
        ProdAndCust* q = s.queue.head;
        ProdAndCust* e = tree_q_delete(s, q->alignment);
        unlink_entry(s.queue, q);
        s.queue_entries.release(q);
        if (e == nullptr) {
            warn("window_deleter : missing list_MA_left in T ");
            continue;
        }
        bool merged = false;
        for (;;) {
            compact_table(e->customer);
            if (e->customer->count == 0) break;
            ProdAndCust* e2 = e->customer->entries[0];
            compact_table(e2->producer);
            if (e2->producer == nullptr || e2->producer->count == 0 || e2->producer->entries[0] != e) {
                // Not merged: its customers forget it.
                const std::int64_t n = e->customer->count;
                const std::array<ProdAndCust*, 4> customers = e->customer->entries;
                for (std::int64_t k = 0; k < n; ++k)
                    table_MA_delete(customers[static_cast<std::size_t>(k)]->producer, e);
                break;
            }
            if (!splice_tuples(f, e->alignment, e2->alignment)) {
                table_MA_delete(e->customer, e2);
                table_MA_delete(e2->producer, e);
                continue;
            }
            merge_MA(e, e2, s, f);
            merged = true;
            break;
        }
        if (!merged) free_tree_entry(s, e);
    }
}

void clear_tree(GroupingState& s) {
    while (s.root != nullptr) {
        AvlNode* root = s.root;
        ProdAndCust* first = root->entries.head;
        if (first == nullptr) {
            // a node without entries cannot stay in the tree
            avl_search_for_delete(s, root->key);
            avl_delete_found(s);
            continue;
        }
        MA* m = first->alignment;
        if (ProdAndCust* q = queue_extract_MA(s.queue, m); q != nullptr) {
            s.queue_entries.release(q);
        } else {
            warn("clear_tree() : missing prod_and_cust in Q ");
        }
        ProdAndCust* e = tree_q_delete(s, m);
        if (e == nullptr) {
            warn("clear_tree() : missing prod_and_cust in T ");
            // Take the entry out of the root node all the same, so that the tree empties.
            unlink_entry(root->entries, first);
            if (root->entries.head == nullptr) {
                avl_search_for_delete(s, root->key);
                avl_delete_found(s);
            }
            e = first;
        }
        free_tree_entry(s, e);
    }
    while (s.queue.head != nullptr) {
        ProdAndCust* q = s.queue.head;
        unlink_entry(s.queue, q);
        s.queue_entries.release(q);
    }
}

MA** main_regroup(MA** group_link, std::int64_t text_length, GroupingState& s, StrandState& f) {
    s.queue = EntryList{};
    s.root = nullptr;
    s.depth = 0;
    s.found = nullptr;
    f.window_position = 0;

    const std::int64_t chunk = (*group_link)->text_chunk_index;
    const std::int64_t w = f.window;
    for (MA* m = *group_link; m != nullptr && m->text_chunk_index == chunk; m = m->next) {
        queue_push_and_sort_MA(s.queue, m, s.queue_entries);
        AvlNode* node = nullptr;
        ProdAndCust* e = tree_enter(s, m, nullptr, nullptr, node);
        link_search(e, node, f);
        if (m->text_start - w > f.window_position) {
            f.window_position = m->text_start - w;
            window_deleter(f.window_position, s, f);
        }
        ++f.alignments_postprocessed;
    }
    f.window_position = text_length;
    window_deleter(f.window_position, s, f);
    clear_tree(s);

    // Absorbed alignments leave the list; the link before the group then holds the first
    // kept alignment, where the next pass starts.
    MA** link = group_link;
    MA* last_kept = nullptr;
    while (*link != nullptr && (*link)->text_chunk_index == chunk) {
        MA* m = *link;
        if (m->tuples == nullptr) {
            if (last_kept == nullptr) warn("main_regroup() : prev_MA undefined");
            *link = m->next;
            FreeMA(f, m);
        } else {
            last_kept = m;
            link = &m->next;
        }
    }
    if (last_kept != nullptr) f.ma_tail = last_kept;

    s.queue_entries.reset();
    s.tree_entries.reset();
    s.tables.reset();
    s.nodes.reset();
    return link;
}

void group_alignments(StrandState& f, std::int64_t text_length) {
    const Parameters& params = f.settings->params;
    const double coefficient = params.window_coefficient;
    if (f.ma_head != nullptr && coefficient > 1 && params.window_min <= params.window_max) {
        // The state's pools keep their blocks from one query record to the next on this
        // strand thread (main_regroup leaves them reset): a read's grouping makes a few
        // records, not four fresh blocks of 4096.
        thread_local GroupingState kept;
        GroupingState fresh_state;
        GroupingState& s = f.settings->tuning.keep_record_tables ? kept : fresh_state;
        MA** link = &f.ma_head;
        while (*link != nullptr) {
            MA** after = link;
            std::int64_t w = params.window_min;
            do {
                f.window = w;
                after = main_regroup(link, text_length, s, f);
            } while (next_window(w, coefficient, params.window_max));
            link = after;
        }
    }
    if (f.ma_tail != nullptr) f.ma_tail->next = nullptr;
}

}  // namespace dunal
