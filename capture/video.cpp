#include "capture/video.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "frame/frame.h"

namespace capture {

namespace {

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using iobytes = const uint8_t*;
#else
using iobytes = uint8_t*;
#endif

int iowrite(void* opaque, iobytes data, int n) {
    auto* out = static_cast<outfile*>(opaque);
    out->write(data, static_cast<size_t>(n));
    return out->ok() ? n : AVERROR(EIO);
}

int64_t ioseek(void* opaque, int64_t offset, int whence) {
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return AVERROR(ENOSYS);
    const int64_t at = static_cast<outfile*>(opaque)->seek(offset, whence);
    return at < 0 ? AVERROR(EIO) : at;
}

std::string averror(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

} // namespace

struct videosink::state {
    state(outfile& f, container c, int scale, int q, int t)
        : out(f), kind(c), size(scale), crf(q), threads(t),
          rgb(size_t(size.width) * size.height * 3) {}
    ~state() {
        sws_freeContext(sws);
        av_packet_free(&pkt);
        av_frame_free(&pic);
        avcodec_free_context(&enc);
        if (fmt) avformat_free_context(fmt);
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    bool fail(const std::string& what, int err = 0) {
        if (why.empty()) why = err ? what + ": " + averror(err) : what;
        return false;
    }

    // Passes whatever packets the encoder has ready to the muxer.
    bool drain() {
        for (;;) {
            const int got = avcodec_receive_packet(enc, pkt);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return fail("the video encoder failed", got);
            av_packet_rescale_ts(pkt, enc->time_base, stream->time_base);
            pkt->stream_index = stream->index;
            const int put = av_interleaved_write_frame(fmt, pkt);
            if (put < 0 || !out.ok()) return fail("the video muxer failed", put);
        }
    }

    outfile& out;
    container kind;
    scaler size;
    int crf, threads;
    std::vector<uint8_t> rgb; // the scaled frame in the palette's colours
    uint8_t lut[256][3] = {};
    frame::rawpalette lutof{};
    bool lutset = false;
    int64_t next = 0; // the next frame's number, its time stamp
    std::string why;

    AVFormatContext* fmt = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* enc = nullptr;
    AVStream* stream = nullptr;
    AVFrame* pic = nullptr;
    AVPacket* pkt = nullptr;
    SwsContext* sws = nullptr;
};

videosink::videosink(outfile& f, container kind, int scale, int crf, int threads)
    : s(std::make_unique<state>(f, kind, scale, crf, threads)) {}

videosink::~videosink() = default;

std::string videosink::failure() const {
    return s->why.empty() ? "the video encoder failed" : s->why;
}

bool videosink::open() {
    state& v = *s;
    // The libraries' own messages are many lines; failures are reported here in one.
    av_log_set_level(AV_LOG_QUIET);
    const bool vp9 = v.kind == container::webm;
    const char* muxer = v.kind == container::mp4 ? "mp4" : vp9 ? "webm" : "matroska";
    const char* codecname = vp9 ? "libvpx-vp9" : "libx264";
    const AVCodec* codec = avcodec_find_encoder_by_name(codecname);
    if (!codec) return v.fail(std::string("this libavcodec has no ") + codecname + " encoder");
    if (const int e = avformat_alloc_output_context2(&v.fmt, nullptr, muxer, nullptr); e < 0)
        return v.fail(std::string("no ") + muxer + " writer in this libavformat", e);
    v.stream = avformat_new_stream(v.fmt, nullptr);
    v.enc = avcodec_alloc_context3(codec);
    v.pic = av_frame_alloc();
    v.pkt = av_packet_alloc();
    if (!v.stream || !v.enc || !v.pic || !v.pkt) return v.fail("out of memory");

    AVCodecContext& e = *v.enc;
    e.width = v.size.width;
    e.height = v.size.height;
    e.pix_fmt = AV_PIX_FMT_YUV420P;
    e.time_base = {framenum, frameden};
    e.framerate = {frameden, framenum};
    e.sample_aspect_ratio = {1, 1};
    e.gop_size = 140; // a key frame every two seconds
    e.thread_count = v.threads;
    e.color_range = AVCOL_RANGE_MPEG;
    e.colorspace = AVCOL_SPC_BT709;
    e.color_primaries = AVCOL_PRI_BT709;
    e.color_trc = AVCOL_TRC_IEC61966_2_1;
    if (v.fmt->oformat->flags & AVFMT_GLOBALHEADER) e.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (vp9) {
        e.bit_rate = 0; // constant quality alone
        av_opt_set_int(e.priv_data, "crf", v.crf, 0);
        // The quickest of libvpx's good-quality speeds; real-time mode made files 40% larger.
        av_opt_set(e.priv_data, "deadline", "good", 0);
        av_opt_set_int(e.priv_data, "cpu-used", 5, 0);
        av_opt_set_int(e.priv_data, "row-mt", 1, 0);
    } else {
        av_opt_set_double(e.priv_data, "crf", v.crf, 0);
        av_opt_set(e.priv_data, "preset", "medium", 0);
        // Made for drawn pictures: on both effects 1-8% smaller and 0.5 dB better than untuned.
        av_opt_set(e.priv_data, "tune", "animation", 0);
    }
    if (const int err = avcodec_open2(v.enc, codec, nullptr); err < 0)
        return v.fail(std::string("cannot start the ") + codecname + " encoder", err);
    avcodec_parameters_from_context(v.stream->codecpar, v.enc);
    v.stream->time_base = e.time_base;
    v.stream->avg_frame_rate = e.framerate;

    constexpr int iosize = 1 << 16;
    auto* buf = static_cast<uint8_t*>(av_malloc(iosize));
    v.io = buf ? avio_alloc_context(buf, iosize, 1, &v.out, nullptr, iowrite,
                                    v.out.seekable() ? ioseek : nullptr)
               : nullptr;
    if (!v.io) {
        av_free(buf);
        return v.fail("out of memory");
    }
    v.fmt->pb = v.io;
    v.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* opts = nullptr;
    // An MP4 that cannot go back to write its index gets it in fragments as it goes.
    if (v.kind == container::mp4 && !v.out.seekable())
        av_dict_set(&opts, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    const int head = avformat_write_header(v.fmt, &opts);
    av_dict_free(&opts);
    if (head < 0 || !v.out.ok()) return v.fail("cannot start the video file", head);

    v.pic->format = e.pix_fmt;
    v.pic->width = e.width;
    v.pic->height = e.height;
    if (const int err = av_frame_get_buffer(v.pic, 0); err < 0) return v.fail("out of memory", err);
    v.sws =
        sws_getContext(e.width, e.height, AV_PIX_FMT_RGB24, e.width, e.height, AV_PIX_FMT_YUV420P,
                       SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!v.sws) return v.fail("cannot set up the colour conversion");
    // Full-range RGB to limited-range BT.709, as the stream is tagged.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(v.sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    return true;
}

bool videosink::take(const uint8_t* frame, const frame::rawpalette& palette) {
    state& v = *s;
    if (!v.lutset || std::memcmp(&v.lutof, &palette, sizeof palette) != 0) {
        for (int k = 0; k < 256; ++k) {
            const frame::rgb c = frame::dacrgb(palette[k]);
            v.lut[k][0] = c.r;
            v.lut[k][1] = c.g;
            v.lut[k][2] = c.b;
        }
        v.lutof = palette;
        v.lutset = true;
    }
    const scaler& z = v.size;
    const size_t stride = size_t(z.width) * 3;
    for (int r = 0; r < z.height; ++r) {
        uint8_t* line = v.rgb.data() + r * stride;
        if (r > 0 && z.row[r] == z.row[r - 1]) {
            std::memcpy(line, line - stride, stride);
            continue;
        }
        const uint8_t* src = frame + z.row[r] * frame::cols;
        for (int c = 0; c < z.width; ++c)
            std::memcpy(line + c * 3, v.lut[src[z.col[c]]], 3);
    }
    // The encoder may still hold the last picture.
    if (const int err = av_frame_make_writable(v.pic); err < 0) return v.fail("out of memory", err);
    const uint8_t* planes[1] = {v.rgb.data()};
    const int strides[1] = {static_cast<int>(stride)};
    sws_scale(v.sws, planes, strides, 0, z.height, v.pic->data, v.pic->linesize);
    v.pic->pts = v.next++;
    if (const int err = avcodec_send_frame(v.enc, v.pic); err < 0)
        return v.fail("the video encoder failed", err);
    return v.drain();
}

bool videosink::finish(const uint8_t*, const frame::rawpalette&) {
    state& v = *s;
    if (const int err = avcodec_send_frame(v.enc, nullptr); err < 0)
        return v.fail("the video encoder failed", err);
    if (!v.drain()) return false;
    if (const int err = av_write_trailer(v.fmt); err < 0 || !v.out.ok())
        return v.fail("cannot finish the video file", err);
    avio_flush(v.io);
    return v.out.ok();
}

} // namespace capture
