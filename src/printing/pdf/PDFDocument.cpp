// SPDX-License-Identifier: Apache-2.0
#include "printing/pdf/PDFDocument.h"

#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <exception>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "printing/pdf/PDFDocumentImpl.h"

namespace printagent {
namespace {

constexpr std::size_t kMaxPageTreeDepth = 256;

// Counts the pages of the page tree the way qpdf walks it (a node with /Kids is an inner node,
// anything else a page) without reading the pages. qpdf copies a page named more than once, so
// a small file could otherwise name one page millions of times and fill memory with copies;
// such a tree, a loop, or a tree deeper than kMaxPageTreeDepth or with more than maxPages
// pages gives nothing (`tooMany` set for the last). Each node is read once and the walk keeps its
// own stack, so the time is bounded by the size of the file.
std::optional<std::int64_t> countPages(QPDF& qpdf, std::int64_t maxPages, bool& tooMany) {
  QPDFObjectHandle root = qpdf.getRoot().getKey("/Pages");
  if (!root.isDictionary()) return std::nullopt;
  std::set<QPDFObjGen> seen;
  // An object reached a second time means a shared page, a shared subtree or a loop.
  const auto firstVisit = [&seen](QPDFObjectHandle& object) {
    return !object.isIndirect() || seen.insert(object.getObjGen()).second;
  };
  if (!firstVisit(root)) return std::nullopt;

  struct Level {
    QPDFObjectHandle kids;
    int next = 0;
  };
  std::vector<Level> path;
  const auto enter = [&](QPDFObjectHandle& node) {
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!firstVisit(kids)) return false;
    path.push_back({kids, 0});
    return path.size() <= kMaxPageTreeDepth;
  };
  if (!enter(root)) return std::nullopt;

  std::int64_t pages = 0;
  while (!path.empty()) {
    Level& level = path.back();
    if (!level.kids.isArray() || level.next >= level.kids.getArrayNItems()) {
      path.pop_back();
      continue;
    }
    QPDFObjectHandle kid = level.kids.getArrayItem(level.next++);
    if (!firstVisit(kid)) return std::nullopt;
    if (kid.isDictionary() && kid.hasKey("/Kids")) {
      if (!enter(kid)) return std::nullopt;
    } else if (++pages > maxPages) {
      tooMany = true;
      return std::nullopt;
    }
  }
  return pages;
}

// The most bytes of samples one image may declare: what a printer's rasteriser would have to
// hold for it. A 600 dpi A3 colour photo is 210 MB; an image stream of a few bytes can claim
// gigabytes behind two layers of Flate, and the layout copies it without looking inside.
constexpr double kMaxImageBytes = 512.0 * 1024 * 1024;

int colorComponents(QPDFObjectHandle space) {
  if (space.isArray() && space.getArrayNItems() > 0) {
    QPDFObjectHandle family = space.getArrayItem(0);
    QPDFObjectHandle second =
        space.getArrayNItems() > 1 ? space.getArrayItem(1) : QPDFObjectHandle::newNull();
    if (family.isNameAndEquals("/ICCBased") && second.isStream()) {
      QPDFObjectHandle n = second.getDict().getKey("/N");
      if (n.isInteger() && n.getIntValue() >= 1 && n.getIntValue() <= 4) {
        return static_cast<int>(n.getIntValue());
      }
    }
    if (family.isNameAndEquals("/Indexed") || family.isNameAndEquals("/Separation")) return 1;
    if (family.isNameAndEquals("/DeviceN") && second.isArray()) {
      return std::max(1, second.getArrayNItems());
    }
    space = family;
  }
  if (space.isNameAndEquals("/DeviceGray") || space.isNameAndEquals("/G") ||
      space.isNameAndEquals("/CalGray")) {
    return 1;
  }
  if (space.isNameAndEquals("/DeviceRGB") || space.isNameAndEquals("/RGB") ||
      space.isNameAndEquals("/CalRGB") || space.isNameAndEquals("/Lab")) {
    return 3;
  }
  return 4;  // CMYK, or a space this does not look into: the most a printed colour takes
}

// The bytes of samples an image declares (Width x Height x components x bits), read from its
// dictionary without decoding anything.
double declaredImageBytes(QPDFObjectHandle dict) {
  QPDFObjectHandle width = dict.getKey("/Width");
  QPDFObjectHandle height = dict.getKey("/Height");
  if (!width.isNumber() || !height.isNumber()) return 0;
  QPDFObjectHandle bits = dict.getKey("/BitsPerComponent");
  const bool mask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
  const double samples = std::max(0.0, width.getNumericValue()) *
                         std::max(0.0, height.getNumericValue()) *
                         (mask ? 1 : colorComponents(dict.getKey("/ColorSpace")));
  return samples * (mask ? 1 : bits.isNumber() ? bits.getNumericValue() : 8) / 8;
}

// True when an image drawn from some page, through its resources and the forms they hold,
// declares more than kMaxImageBytes (its soft mask counts apart). Each object is looked at once.
bool drawsOversizedImage(QPDF& qpdf) {
  std::set<QPDFObjGen> seen;
  std::vector<QPDFObjectHandle> resources;
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(qpdf).getAllPages()) {
    resources.push_back(page.getAttribute("/Resources", false));
  }
  while (!resources.empty()) {
    QPDFObjectHandle dict = resources.back();
    resources.pop_back();
    if (!dict.isDictionary() || (dict.isIndirect() && !seen.insert(dict.getObjGen()).second)) {
      continue;
    }
    QPDFObjectHandle xobjects = dict.getKey("/XObject");
    if (!xobjects.isDictionary()) continue;
    for (auto& [name, xobject] : xobjects.ditems()) {
      if (!xobject.isStream() || !seen.insert(xobject.getObjGen()).second) continue;
      QPDFObjectHandle xdict = xobject.getDict();
      if (xdict.getKey("/Subtype").isNameAndEquals("/Image")) {
        QPDFObjectHandle softMask = xdict.getKey("/SMask");
        if (declaredImageBytes(xdict) > kMaxImageBytes ||
            (softMask.isStream() && declaredImageBytes(softMask.getDict()) > kMaxImageBytes)) {
          return true;
        }
      } else if (xdict.getKey("/Subtype").isNameAndEquals("/Form")) {
        resources.push_back(xdict.getKey("/Resources"));
      }
    }
  }
  return false;
}

// The most bytes one generated field appearance may decode to.
constexpr std::size_t kMaxFieldAppearanceBytes = 16 << 20;

// Collects a stream's decoded bytes, up to a limit (beyond it, throws).
class CappedBuffer : public Pipeline {
 public:
  CappedBuffer(std::string& out, std::size_t cap)
      : Pipeline("field appearance", nullptr), out_(out), cap_(cap) {}
  void write(unsigned char const* data, size_t length) override {
    if (length > cap_ - out_.size()) throw std::length_error("field appearance too large");
    out_.append(reinterpret_cast<const char*>(data), length);
  }
  void finish() override {}

 private:
  std::string& out_;
  std::size_t cap_;
};

// qpdf draws the values of text and choice fields into their appearance streams as filters
// that run when a stream is read; the layout copies streams unread, so each such appearance
// is read once here and keeps the result.
void generateFieldAppearances(QPDFAcroFormDocumentHelper& forms) {
  forms.generateAppearancesIfNeeded();
  for (QPDFFormFieldObjectHelper& field : forms.getFormFields()) {
    const std::string type = field.getFieldType();
    if (type != "/Tx" && type != "/Ch") continue;
    for (QPDFAnnotationObjectHelper& widget : forms.getAnnotationsForField(field)) {
      QPDFObjectHandle appearance = widget.getAppearanceStream("/N");
      if (!appearance.isStream()) continue;
      std::string drawn;
      CappedBuffer sink(drawn, kMaxFieldAppearanceBytes);
      appearance.pipeStreamData(&sink, 0, qpdf_dl_generalized);
      appearance.replaceStreamData(drawn, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    }
  }
}

// Draws what prints of each annotation into its page, as a viewer prints it.
void flattenPrintedAnnotations(QPDF& qpdf) {
  QPDFAcroFormDocumentHelper forms(qpdf);
  // Fields whose values changed without new appearances: qpdf draws text and choice fields.
  if (forms.getNeedAppearances()) generateFieldAppearances(forms);
  QPDFPageDocumentHelper(qpdf).flattenAnnotations(an_print);
}

}  // namespace

std::optional<PDFDocument> PDFDocument::open(std::string bytes, std::int64_t maxPages) {
  Refusal refusal;
  return open(std::move(bytes), maxPages, refusal);
}

std::optional<PDFDocument> PDFDocument::open(std::string bytes, std::int64_t maxPages,
                                             Refusal& refusal) {
  refusal = Refusal::unreadable;
  // qpdf would skip junk before the header and accept a PDF hidden behind other data.
  if (bytes.rfind("%PDF-", 0) != 0) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  try {
    impl->qpdf = QPDF::create();
    impl->qpdf->setSuppressWarnings(true);
    impl->qpdf->processMemoryFile("document", impl->bytes.data(), impl->bytes.size());
    bool tooMany = false;
    if (!countPages(*impl->qpdf, maxPages, tooMany)) {
      if (tooMany) refusal = Refusal::tooManyPages;
      return std::nullopt;
    }
    flattenPrintedAnnotations(*impl->qpdf);
    if (drawsOversizedImage(*impl->qpdf)) {
      refusal = Refusal::imageTooLarge;
      return std::nullopt;
    }
    impl->pageCount = static_cast<int>(QPDFPageDocumentHelper(*impl->qpdf).getAllPages().size());
  } catch (const std::bad_alloc&) {
    refusal = Refusal::outOfMemory;
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Recovery can turn damaged bytes into a document without pages; that is no document.
  if (impl->pageCount == 0) return std::nullopt;
  return PDFDocument(std::move(impl));
}

PDFDocument::PDFDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PDFDocument::PDFDocument(PDFDocument&&) noexcept = default;
PDFDocument& PDFDocument::operator=(PDFDocument&&) noexcept = default;
PDFDocument::~PDFDocument() = default;

int PDFDocument::pageCount() const {
  return impl_->pageCount;
}

}  // namespace printagent
