// Fill rate of the software rasteriser (flat, Gouraud and textured triangles, rectangles) at
// internal scale 1 and 4, and CPU-to-VRAM upload throughput through the GP0 port.
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu.h"

namespace {

void setup(int scale) {
    gr_install_backend_for_test(nullptr);
    gpu_init();
    sw_renderer_set_scale(scale);
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 511u << 10 | 1023u);
    u16 *v = gpu_get_vram();
    for (int i = 0; i < 1024 * 512; i++)
        v[i] = (u16)(i * 2654435761u >> 16);
}

/* Each iteration draws one 200 x 200 right triangle (20,000 pixels at 1x). */
void BM_Triangle(benchmark::State &st) {
    const int kind = (int)st.range(0), scale = (int)st.range(1);
    setup(scale);
    for (auto _ : st) {
        if (kind == 0) sw_draw_flat_triangle(10, 10, 210, 10, 10, 210, 0x1234);
        if (kind == 1) sw_draw_gouraud_triangle(10, 10, 0x1F, 210, 10, 0x3E0, 10, 210, 0x7C00);
        if (kind == 2)
            sw_draw_textured_triangle(10, 10, 0, 0, 210, 10, 255, 0, 10, 210, 0, 255, 0, 480, 8 | 1 << 7);
    }
    st.SetItemsProcessed(st.iterations() * 20000 * scale * scale);
    sw_renderer_set_scale(1);
}
BENCHMARK(BM_Triangle)->ArgsProduct({{0, 1, 2}, {1, 4}})->ArgNames({"kind", "scale"});

/* 256 x 128 rectangles, flat and 15-bit textured. */
void BM_Rect(benchmark::State &st) {
    const int textured = (int)st.range(0), scale = (int)st.range(1);
    setup(scale);
    for (auto _ : st) {
        if (textured)
            sw_draw_textured_rect(100, 100, 256, 128, 0, 0, 0, 480, 8 | 2 << 7);
        else
            sw_draw_flat_rect(100, 100, 256, 128, 0x4210);
    }
    st.SetItemsProcessed(st.iterations() * 256 * 128 * scale * scale);
    sw_renderer_set_scale(1);
}
BENCHMARK(BM_Rect)->ArgsProduct({{0, 1}, {1, 4}})->ArgNames({"textured", "scale"});

/* A 256 x 256 upload, word by word through GP0 as DMA delivers it. */
void BM_Upload(benchmark::State &st) {
    setup((int)st.range(0));
    for (auto _ : st) {
        gpu_write_gp0(0xA0000000u);
        gpu_write_gp0(0x00000000u);
        gpu_write_gp0(0x01000100u);
        for (u32 i = 0; i < 256 * 256 / 2; i++)
            gpu_write_gp0(i * 0x00010001u);
    }
    st.SetBytesProcessed(st.iterations() * 256 * 256 * 2);
    sw_renderer_set_scale(1);
}
BENCHMARK(BM_Upload)->Arg(1)->Arg(4)->ArgName("scale");

} // namespace
