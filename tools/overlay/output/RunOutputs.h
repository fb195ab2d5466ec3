#pragma once

#include <initializer_list>

namespace overlay {

class FootprintFile;
class OutputFolder;
class ResultsFile;
class VideoOutput;

/// Ends a run's outputs and moves them into place together: first every one
/// is finished (the video's trailer, the footprint file's close, the results'
/// last lines), then one commit moves them all, so that a failure anywhere
/// leaves every earlier file as it was and the staged ones are removed (by
/// their owners). Any output may be absent (null). replaceVideo: an earlier
/// video file may be replaced (--overwrite). Throws as the outputs' finish
/// and OutputCommit::commit do.
void commitRunOutputs(VideoOutput* video, FootprintFile* footprints, std::initializer_list<OutputFolder*> folders,
                      ResultsFile* results, bool replaceVideo);

}  // namespace overlay
