// SPDX-License-Identifier: Apache-2.0
#include "render/PopplerPageRenderer.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace printagent {
namespace {

// A one-page PDF drawing a line and a letter in Helvetica, not embedded: enough for poppler to
// set itself up, fontconfig's configuration and caches included.
constexpr std::string_view kWarmUp =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 8 8]/Contents 4 0 R"
    "/Resources<</Font<</F1 5 0 R>>>>>>endobj\n"
    "4 0 obj<</Length 42>>stream\n0 0 m 8 8 l S BT /F1 4 Tf 0 2 Td (a) Tj ET\nendstream endobj\n"
    "5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

void quiet(const std::string&, void*) {}

}  // namespace

struct PopplerPageRenderer::Impl {
  // Null until prepare() fills it. The document reads kWarmUp in place, which works because that
  // text lives as long as the program.
  std::unique_ptr<poppler::document> kept;
};

PopplerPageRenderer::PopplerPageRenderer() : impl_(std::make_unique<Impl>()) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
PopplerPageRenderer::~PopplerPageRenderer() = default;

std::vector<std::string> PopplerPageRenderer::readableFolders() const {
  // Fontconfig's font folders (it lists each folder below them too: only the topmost are
  // kept) and poppler's data (character maps of fonts that are not embedded).
  std::vector<std::string> folders;
  if (FcStrList* list = FcConfigGetFontDirs(nullptr)) {
    while (const FcChar8* entry = FcStrListNext(list)) {
      // The strings belong to the list, so each is copied before FcStrListDone frees them.
      folders.emplace_back(reinterpret_cast<const char*>(entry));
    }
    FcStrListDone(list);
  }
  std::sort(folders.begin(), folders.end());
  std::vector<std::string> topmost;
  for (const std::string& folder : folders) {
    // Sorting put each folder ahead of those below it. After /fonts, /fonts/ttf is dropped, while
    // /fonts-extra stays: it shares the prefix but has no slash next.
    const bool inside = !topmost.empty() && folder.size() > topmost.back().size() &&
                        folder.compare(0, topmost.back().size(), topmost.back()) == 0 &&
                        folder[topmost.back().size()] == '/';
    if (!inside) topmost.push_back(folder);
  }
  topmost.emplace_back("/usr/share/poppler");
  return topmost;
}

void PopplerPageRenderer::prepare() {
  // Poppler would otherwise print its complaints about documents on standard error.
  poppler::set_debug_error_function(quiet, nullptr);
  // Loaded before the rendering below, so the document that render() opens and closes is not the
  // last one open. A second call keeps the first document.
  if (!impl_->kept) {
    impl_->kept.reset(
        poppler::document::load_from_raw_data(kWarmUp.data(), static_cast<int>(kWarmUp.size())));
  }
  // The first rendering sets up the rest (the time zone of the document's dates, ...).
  render(kWarmUp, 8, 64, [](const GrayPage&) {});
}

// Hands over each page as soon as it is drawn, so an error on a later page comes after the
// callback has seen the earlier ones. maxPixels limits each page, not the whole document.
PageRenderer::Result PopplerPageRenderer::render(std::string_view pdf, int widthDots,
                                                 std::uint64_t maxPixels,
                                                 const std::function<void(const GrayPage&)>& page) {
  if (pdf.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return Result::tooLarge;
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  if (!document || document->is_locked()) return Result::unreadable;
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing |
                            poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_gray8);
  renderer.set_paper_color(0xFFFFFFFF);
  const int pages = document->pages();
  if (pages < 1) return Result::unreadable;
  for (int index = 0; index < pages; ++index) {
    std::unique_ptr<poppler::page> current(document->create_page(index));
    if (!current) return Result::unreadable;
    const poppler::rectf box = current->page_rect(poppler::crop_box);
    double width = box.width();
    double height = box.height();
    const poppler::page::orientation_enum orientation = current->orientation();
    // The box is that of the unrotated page; a quarter turn swaps its sides.
    if (orientation == poppler::page::landscape || orientation == poppler::page::seascape) {
      std::swap(width, height);
    }
    // Written as negations so that NaN fails too; a zero width must not reach the division.
    if (!(width > 0) || !(height > 0)) return Result::unreadable;
    // The width fills widthDots exactly and the height follows: 576 dots for a page of 144 by 288
    // points give 288 dpi and 1152 rows, 663552 pixels.
    const double dpi = widthDots * 72.0 / width;
    const double rows = std::round(height * dpi / 72.0);
    // A page so flat that it rounds to no rows is refused too. The product is a double, so it
    // cannot wrap before the comparison.
    if (!(rows >= 1) || rows * widthDots > static_cast<double>(maxPixels)) return Result::tooLarge;
    const poppler::image image =
        renderer.render_page(current.get(), dpi, dpi, 0, 0, widthDots, static_cast<int>(rows));
    if (!image.is_valid() || image.width() != widthDots) return Result::unreadable;
    // The pixels belong to image, which ends with this pass of the loop: the callback must use or
    // copy them before it returns.
    page({reinterpret_cast<const std::uint8_t*>(image.const_data()), image.width(), image.height(),
          static_cast<std::size_t>(image.bytes_per_row())});
  }
  return Result::rendered;
}

}  // namespace printagent
