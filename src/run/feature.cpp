// run/feature.cpp: making the context of a strand worker.
#include "run/feature.hpp"

#include "run/fatal.hpp"

namespace dunal {

// Builds a strand's Feature and carries its figures in and out as StrandFigures. InitFeature
// returns a Feature with its buffers and scratch set up, or ends the process. set_counters and
// strand_figures copy the same ten counters and four times in opposite directions, so a figure
// added to one must be added to the other.
std::unique_ptr<Feature> InitFeature(const Settings* settings) {
    std::unique_ptr<Feature> f;
    try {
        f = std::make_unique<Feature>();
    } catch (const std::bad_alloc&) {
        // Does not return, so f is non-null from here on.
        allocation_error({"feature", "InitFeature()"});
    }
    // Keeps the pointer, not a copy: the Settings must outlive the Feature, and the default null
    // is stored as it is.
    f->settings = settings;
    f->dots_printed = 1;
    initialise_aligment(kBuffer01Size, *f);
    f->MAcount.fill(0);
    InitStatsScratch(*f);
    return f;
}

void set_counters(Feature& f, const StrandFigures& counters, const StrandFigures& times) {
    f.keys_removed = counters.keys_removed;
    f.single_hits = counters.single_hits;
    f.single_hit_tests = counters.single_hit_tests;
    f.single_hit_extensions = counters.single_hit_extensions;
    f.chains_built = counters.chains_built;
    f.alignments_tested = counters.alignments_tested;
    f.alignments_detected = counters.alignments_detected;
    f.grouping_tests = counters.grouping_tests;
    f.alignments_linked = counters.alignments_linked;
    f.alignments_postprocessed = counters.alignments_postprocessed;
    // Times come from the second argument alone; time fields in counters are ignored, and
    // clock_stamp stays unchanged.
    f.preprocessing_time = times.preprocessing_time;
    f.chaining_time = times.chaining_time;
    f.alignment_time = times.alignment_time;
    f.postprocessing_time = times.postprocessing_time;
}

StrandFigures strand_figures(const Feature* f) {
    StrandFigures r;
    // A null Feature yields the default StrandFigures, so callers need no check of their own.
    if (f == nullptr) return r;
    r.keys_removed = f->keys_removed;
    r.single_hits = f->single_hits;
    r.single_hit_tests = f->single_hit_tests;
    r.single_hit_extensions = f->single_hit_extensions;
    r.chains_built = f->chains_built;
    r.alignments_tested = f->alignments_tested;
    r.alignments_detected = f->alignments_detected;
    r.grouping_tests = f->grouping_tests;
    r.alignments_linked = f->alignments_linked;
    r.alignments_postprocessed = f->alignments_postprocessed;
    r.preprocessing_time = f->preprocessing_time;
    r.chaining_time = f->chaining_time;
    r.alignment_time = f->alignment_time;
    r.postprocessing_time = f->postprocessing_time;
    return r;
}

}  // namespace dunal
