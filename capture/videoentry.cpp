// The video module's entry.
#include "capture/video.h"
#include "capture/videomodule.h"

namespace {

std::unique_ptr<capture::framesink> openvideo(capture::outfile& f, capture::container kind,
                                              int scale, int crf, int threads, std::string& why) {
    auto v = std::make_unique<capture::videosink>(f, kind, scale, crf, threads);
    if (v->open()) return v;
    why = f.ok() ? v->failure() : f.error();
    return nullptr;
}

} // namespace

extern "C" const capture::videoentry* fxvideoentry() {
    static const capture::videoentry entry{capture::videoentryversion, openvideo};
    return &entry;
}
