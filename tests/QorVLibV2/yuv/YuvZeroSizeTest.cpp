// Pictures without pixels whose other dimension is huge: every routine
// returns at once, allocates nothing sized by the huge dimension and writes
// nothing.

#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "QorVLibV2/src/QorVLibV2/PackedPlanarYuv.h"
#include "QorVLibV2/src/QorVLibV2/YuvProcess.h"

namespace {

// Allocations above this, made while a call is watched, are refused; a
// working buffer sized by a huge dimension would otherwise take gigabytes.
constexpr size_t kLargeAllocation = 1 << 20;

// The replaced operators below serve the whole program, so the flag is per thread: only requests
// made by the thread that set it are measured or refused.
thread_local bool g_watching = false;
// Largest request seen while watching, in bytes. It is recorded before the refusal, so a refused
// size still shows here even if the exception never reaches the test.
thread_local size_t g_largest = 0;

void* allocate(size_t size) {
    if (g_watching) {
        g_largest = size > g_largest ? size : g_largest;
        // The limit itself passes: 1048576 bytes are granted, 1048577 throw. The test's final
        // check on the largest request uses the same inclusive bound.
        if (size > kLargeAllocation) throw std::bad_alloc();
    }
    // malloc(0) may return null, but operator new must give a non-null pointer for size 0, so one
    // byte is requested instead.
    void* p = std::malloc(size > 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// CPU time of the calling thread rather than wall time, so waiting for a processor on a busy
// machine does not count against a routine. For example 1 s and 500000000 ns give 1000 + 500 =
// 1500 ms.
double threadCpuMillis() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

// Every form the routines' containers may use, so that each allocation and
// release pairs with its own kind under the sanitizers.
void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
// The nothrow form must report failure as null, so the refusal is swallowed here; the recorded
// size is then what still fails the test.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
// Every form of new above ends in malloc, so every form of delete can end in free, which accepts
// null. The sized forms have no use for the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using Bytes = std::vector<uint8_t>;

// 2064257554: positive as an int32_t, while doubling it already exceeds the type's maximum of
// 2147483647. It is even, so the masking with ~1 in the table leaves it unchanged.
constexpr int32_t kHuge = 0x7B0A1212;
// 2147483640, seven below the int32_t maximum, so even adding 8 to round up would overflow.
constexpr int32_t kNearTwoToThe31 = 0x7FFFFFF8;  // even and a multiple of 8

// All three planes start at the same byte with stride 0. The span may be empty, but its pointer
// still leads to the caller's buffer, so a stray write at the start lands where the test looks for
// it.
YuvPlanes planes(std::span<uint8_t> out) { return YuvPlanes{out.data(), 0, out.data(), 0, out.data(), 0}; }

// The array is static because the returned struct keeps pointers to it after the return. The
// planes are thus non-null although there is nothing to read.
ConstYuvPlanes constPlanes() {
    static const uint8_t none[1] = {};
    return ConstYuvPlanes{none, 0, none, 0, none, 0};
}

struct ZeroSizeCall {
    const char* name;
    std::function<void(std::span<uint8_t> out, std::span<int64_t> spans)> call;
};

TEST(YuvZeroSize, EmptyPicturesWithAHugeOtherDimensionReturnAtOnce) {
    const Bytes none;
    // The lambdas capture these locals by reference, so they are shared between the entries and
    // are not reset from one call to the next.
    sRect rect{0, 0, 0, 0};
    sRect heightOnly{0, 0, 0, kHuge};
    WRECT wrect{};
    // Starts at -1 so that the 0 expected at the end shows that the call given its address stored
    // a result, not that it was left alone.
    int total = -1;
    const std::vector<ZeroSizeCall> calls = {
        // Change detection: height 0 and a width near 2^31.
        {"GetDenseBlockRect", [&](auto, auto) { YUV_GetDenseBlockRect(none, kNearTwoToThe31, 0, 1, &rect); }},
        {"GetDenseBlockRectWithSpans",
         [&](auto, auto spans) { YUV_GetDenseBlockRectWithSpans(none, spans, kNearTwoToThe31, 0, 1, &rect, &total); }},
        {"GetChangedRowSpans",
         [&](auto, auto spans) { YUV_GetChangedRowSpans(none, spans, kNearTwoToThe31, 0, rect); }},
        // Width 0 and a huge height.
        {"GetDenseBlockRect w0", [&](auto, auto) { YUV_GetDenseBlockRect(none, 0, kHuge, 1, &rect); }},
        {"ShrinkRectToRuns", [&](auto, auto) { YUV_ShrinkRectToRuns(none, 0, kHuge, 2, &heightOnly); }},
        {"CompareYBuf", [&](auto out, auto) { YUV_CompareYBuf(none, none, out, 0, kHuge, 4); }},
        {"CompareYUV422BufWT", [&](auto, auto) { YUV_CompareYUV422BufWT(Bytes(1), Bytes(1), 0, kHuge, 32, 0); }},
        {"GetChangedBlockRectWithEdge",
         [&](auto, auto) { YUV_GetChangedBlockRectWithEdge(Bytes(1), Bytes(1), 0, kHuge, &rect); }},
        {"GetChangedBlockRectWithDeviationRect",
         [&](auto, auto) {
             sRect all{0, 0, 0, kNearTwoToThe31};
             YUV_GetChangedBlockRectWithDeviationRect(Bytes(1), Bytes(1), 0, kNearTwoToThe31, &all, &wrect, 1);
         }},
        {"GetEdgeMap", [&](auto out, auto) { YUV_GetEdgeMap(out, none, 0, kHuge, 0); }},
        {"GetBlockMagnitude",
         [&](auto, auto) {
             // Created empty inside the watched call, so any growth of it goes through the
             // measured operator new.
             std::vector<int32_t> stats;
             YUV_GetBlockMagnitude(stats, none, 0, kNearTwoToThe31);
         }},
        {"GetChangedBlockRectWithDeviation",
         [&](auto, auto) {
             // A non-null pointer with length 0; total only lends its address and is not an
             // element of the span.
             const std::span<const int32_t> empty(&total, 0);
             YUV_GetChangedBlockRectWithDeviation(empty, empty, 0, kHuge, &rect, 10);
         }},
        // Conversions: width 0 and a huge height, or the reverse.
        {"FlipRows", [&](auto out, auto) { YUV_FlipRows(out, 0, 0xFFFFFFC8u); }},
        {"FlipRows no rows", [&](auto out, auto) { YUV_FlipRows(out, 0xFFFFFFC8u, 0); }},
        {"RGB24ToUYVY", [&](auto out, auto) { YUV_RGB24ToUYVY(none, out, 0, kHuge, true, true); }},
        {"RGB24ToYUY2", [&](auto out, auto) { YUV_RGB24ToYUY2(none, out, 0, kHuge); }},
        {"RGB24FlipToYUY2", [&](auto out, auto) { YUV_RGB24FlipToYUY2(none, out, 0, kHuge); }},
        {"YUY2ToRGB", [&](auto out, auto) { YUV_YUY2ToRGB(none, out, 0, kHuge, 4, true); }},
        {"UYVYToRGB24", [&](auto out, auto) { YUV_UYVYToRGB24(none, out, 0, kHuge); }},
        {"YUY2FieldsToRGB24", [&](auto out, auto) { YUV_YUY2FieldsToRGB24(none, out, 0, kHuge & ~1); }},
        {"QorVLibV2_YUY2To24", [&](auto out, auto) { QorVLibV2_YUY2To24(none, out, 0, kHuge); }},
        {"QorVLibV2_YUY2To32", [&](auto out, auto) { QorVLibV2_YUY2To32(none, out, 0, kHuge); }},
        {"QorVLibV2_YUY2To24BottomUp", [&](auto out, auto) { QorVLibV2_YUY2To24BottomUp(none, out, 0, kHuge); }},
        {"QorVLibV2_YUY2To32BottomUp", [&](auto out, auto) { QorVLibV2_YUY2To32BottomUp(none, out, 0, kHuge); }},
        {"RGB24ToYBuf", [&](auto out, auto) { YUV_RGB24ToYBuf(none, out, 0, kHuge); }},
        {"RGB24ToYUVPacked", [&](auto out, auto) { YUV_RGB24ToYUVPacked(none, out, 0, kHuge, 2); }},
        {"RGB24ToYUVPlanar", [&](auto out, auto) { YUV_RGB24ToYUVPlanar(none, out, out, out, 0, kHuge, 2); }},
        {"YUVPlanarToRGB24", [&](auto out, auto) { YUV_YUVPlanarToRGB24(none, none, none, out, 0, kHuge, 2); }},
        {"YUY2ToYV12", [&](auto out, auto) { YUV_YUY2ToYV12(none, out, 0, kHuge & ~1); }},
        {"YV12ToYUY2", [&](auto out, auto) { YUV_YV12ToYUY2(none, out, 0, kHuge & ~1); }},
        {"SampleRGB24ToYCrCb height 0", [&](auto out, auto) { YUV_SampleRGB24ToYCrCb(none, out, kHuge, 0, 1, 1); }},
        {"SampleRGB24ToYCrCb width 0", [&](auto out, auto) { YUV_SampleRGB24ToYCrCb(none, out, 0, kHuge, 1, 1); }},
        // Packed and planar layout changes over caller planes with zero strides.
        {"packedYUYVToPlanar420", [&](auto out, auto) { packedYUYVToPlanar420(nullptr, 0, planes(out), 0, kHuge); }},
        {"packedUYVYToPlanar422", [&](auto out, auto) { packedUYVYToPlanar422(nullptr, 0, planes(out), 0, kHuge); }},
        {"packedUYYVYYToPlanar411",
         [&](auto out, auto) { packedUYYVYYToPlanar411(nullptr, 0, planes(out), 0, kHuge); }},
        {"planar422ToPackedYUYV",
         [&](auto out, auto) { planar422ToPackedYUYV(constPlanes(), out.data(), 0, 0, kHuge); }},
        {"planar420ToRGB", [&](auto out, auto) { planar420ToRGB(constPlanes(), out.data(), 0, 0, kHuge, 4, true); }},
    };
    for (const ZeroSizeCall& c : calls) {
        // Fresh patterns for each entry, made before watching starts, so a change is blamed on the
        // right call and their own allocations are not measured.
        Bytes out(16, 0xEE);
        std::vector<int64_t> spans(4, 7);
        const double before = threadCpuMillis();
        g_largest = 0;
        g_watching = true;
        // The output is passed as an empty view of 16 real bytes, so a write at its start alters
        // the pattern; the spans are passed at their full length of 4. A thrown exception is
        // caught by the macro, so the line that ends the watching is still reached.
        EXPECT_NO_THROW(c.call(std::span<uint8_t>(out).first(0), spans)) << c.name;
        // Watching ends before the checks, so that the allocations they make for comparison values
        // and messages are neither counted nor refused.
        g_watching = false;
        // A walk over billions of empty rows takes seconds of CPU; returning
        // at once takes microseconds, so the bound is far from both.
        EXPECT_LT(threadCpuMillis() - before, 250.0) << c.name;
        EXPECT_LE(g_largest, kLargeAllocation) << c.name;
        EXPECT_EQ(out, Bytes(16, 0xEE)) << c.name;
        EXPECT_EQ(spans, std::vector<int64_t>(4, 7)) << c.name;
    }
    EXPECT_EQ(0, total);
}

}  // namespace
