/*
 * Completes the outputs a run has, null standing for one it lacks, then registers them with one
 * OutputCommit and commits them together.
 */
#include "overlay/RunOutputs.h"

#include "overlay/FootprintFile.h"
#include "overlay/OutputCommit.h"
#include "overlay/OutputFolder.h"
#include "overlay/ResultsFile.h"
#include "overlay/VideoOutput.h"

namespace overlay {

void commitRunOutputs(VideoOutput* video, FootprintFile* footprints, std::initializer_list<OutputFolder*> folders,
                      ResultsFile* results, bool replaceVideo) {
    // Completing comes before any registering, so an exception here leaves with nothing committed.
    if (video) video->close();
    if (footprints) footprints->finish();
    if (results) results->finish();
    OutputCommit commit;
    if (video) video->addTo(commit, replaceVideo);
    if (footprints) footprints->addTo(commit);
    for (OutputFolder* folder : folders) {
        if (folder) folder->addTo(commit);
    }
    if (results) results->addTo(commit);
    commit.commit();
}

}  // namespace overlay
