// Pictures of a drawing: PNG renderings (white page, black entities, fit to a
// width keeping the aspect), the stand-in's "window" screenshot, and SVG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drawing.h"

namespace standin {

struct grayImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // row by row from the top, 0 black .. 255 white
};

constexpr int kMinRenderWidth = 16;
constexpr int kMaxRenderWidth = 4096;

// width is clamped to [kMinRenderWidth, kMaxRenderWidth]; the height follows
// the drawing's aspect, at most twice the width (an empty drawing gives a
// blank page of 8:5).
grayImage renderDrawing(const drawing& d, int width);
std::string renderPng(const drawing& d, int width);

// 1024 x 768: a title bar and the drawing in a framed view below it.
std::string screenshotPng(const drawing& d);

std::string writeSvg(const drawing& d);

}  // namespace standin
