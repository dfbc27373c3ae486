// SPDX-License-Identifier: Apache-2.0
// Lays a generated 100-page vector PDF (about 5 MB) onto 80 x 200 mm sheets with margins.
// Targets: at most 100 ms per layout; output at most 1.2 x the input size.

#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include "printing/pdf/PDFDocument.h"
#include "printing/pdf/PdfLayout.h"

namespace {

using printagent::PDFDocument;
using printagent::PdfLayout;

constexpr int kPages = 100;
constexpr int kPathsPerPage = 2600;

// Letter pages of stroked and filled vector paths plus a line of text each.
const std::string& inputPdf() {
  static const std::string bytes = [] {
    auto pdf = QPDF::create();
    pdf->emptyPDF();
    QPDFObjectHandle font = pdf->makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFPageDocumentHelper pages(*pdf);
    std::mt19937 generator(42);
    std::uniform_real_distribution<double> x(0, 612);
    std::uniform_real_distribution<double> y(0, 792);
    for (int p = 0; p < kPages; ++p) {
      std::ostringstream content;
      content.setf(std::ios::fixed);
      content.precision(2);
      content << "BT /F1 24 Tf 72 720 Td (Page " << p + 1 << ") Tj ET\n";
      for (int i = 0; i < kPathsPerPage; ++i) {
        content << x(generator) << ' ' << y(generator) << " m " << x(generator) << ' '
                << y(generator) << " l " << x(generator) << ' ' << y(generator) << " l "
                << (i % 3 == 0 ? "f\n" : "S\n");
      }
      QPDFObjectHandle page = pdf->makeIndirectObject(QPDFObjectHandle::parse(
          "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << >> >> >>"));
      page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
      page.replaceKey("/Contents", QPDFObjectHandle::newStream(pdf.get(), content.str()));
      pages.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter writer(*pdf);
    writer.setOutputMemory();
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  }();
  return bytes;
}

constexpr double mm(double millimetres) {
  return millimetres * 72 / 25.4;
}

const PdfLayout::Sheet kSheet{
    {mm(80), mm(200)}, printagent::PaperOrientation::portrait, mm(5), mm(3), mm(7), mm(3)};

void report(benchmark::State& state, std::size_t outputSize) {
  const double input = static_cast<double>(inputPdf().size());
  state.counters["input_MB"] = input / 1e6;
  state.counters["output_MB"] = static_cast<double>(outputSize) / 1e6;
  state.counters["output/input"] = static_cast<double>(outputSize) / input;
}

// The layout alone: document opened outside the timing.
void BM_LayOut(benchmark::State& state) {
  std::size_t outputSize = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto document = PDFDocument::open(inputPdf());
    state.ResumeTiming();
    auto output = PdfLayout::layOut(*document, kSheet);
    if (!output) {
      state.SkipWithError("layout failed");
      return;
    }
    outputSize = output->size();
    benchmark::DoNotOptimize(output->data());
    state.PauseTiming();
    document.reset();  // freed outside the timing
    output.reset();
    state.ResumeTiming();
  }
  report(state, outputSize);
}

// What a print does before submitting: open the bytes, then lay them out.
void BM_OpenAndLayOut(benchmark::State& state) {
  std::size_t outputSize = 0;
  for (auto _ : state) {
    auto document = PDFDocument::open(inputPdf());
    auto output = PdfLayout::layOut(*document, kSheet);
    if (!output) {
      state.SkipWithError("layout failed");
      return;
    }
    outputSize = output->size();
    benchmark::DoNotOptimize(output->data());
  }
  report(state, outputSize);
}

BENCHMARK(BM_LayOut)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenAndLayOut)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
