// The second backend's white-background crop: its own call into the crop
// engine, whose output allocator cuts a face's page into the block of that
// face's last served page when the page fits, memory already mapped.
#ifndef DRAVN_WB_CROP_INTO_H
#define DRAVN_WB_CROP_INTO_H

#include "fsip_records.h"
#include "kept_block.h"

// The white-background crop of `page` as fsip_control makes it with `lut`,
// through the crop engine itself, into `kept` when the cut fits there; the
// result record as fsip_control fills it. 0 or the engine's code. Without
// the engine's own entries (g_FSIPImageProcessFunction,
// g_InitImageinfoFunction), fsip_control itself (g_FSIPCTLFucntion, which
// must be bound).
int CutWhiteBackground(fsipctl_request& request, fsipctl_image& page, const KeptBlock& kept, unsigned char lut[256],
                       fsipctl_image* result);

#endif
