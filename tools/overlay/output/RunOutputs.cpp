/*
 * Ends a run by closing the outputs that are present, gathering them in one OutputCommit and
 * committing once.
 */
#include "overlay/output/RunOutputs.h"

#include "overlay/output/FootprintFile.h"
#include "overlay/output/OutputCommit.h"
#include "overlay/output/OutputFolder.h"
#include "overlay/output/ResultsFile.h"
#include "overlay/output/VideoOutput.h"

namespace overlay {

void commitRunOutputs(VideoOutput* video, FootprintFile* footprints, std::initializer_list<OutputFolder*> folders,
                      ResultsFile* results, bool replaceVideo) {
    // Closing comes first: an exception from here, such as a full disk reported on close, leaves
    // before commit is reached.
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
