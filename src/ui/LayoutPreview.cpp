// SPDX-License-Identifier: Apache-2.0
#include "ui/LayoutPreview.h"

#include "printing/pdf/PageGeometry.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace printagent {

namespace {

// Draws how an upright and a sideways A4 page would land on the chosen paper. setSheet stores the
// sheet and asks for a repaint; paintEvent then writes the heading, picks the arrangement that
// draws the sheets larger and calls drawSheet for each sample page. drawSheet places the page in
// PDF points through PageGeometry, maps the result to widget pixels and returns the caption, which
// paintEvent writes under the sheet. Paper sizes and margins arrive in millimetres and are
// converted with this factor.
constexpr double kPointsPerMillimetre = 72 / 25.4;
/// The sample pages: A4 in points, upright and on its side.
constexpr PointSize kA4Portrait{210 * kPointsPerMillimetre, 297 * kPointsPerMillimetre};
// The same page with its sides swapped, about 841.9 by 595.3 points.
constexpr PointSize kA4Landscape{kA4Portrait.height, kA4Portrait.width};

const QColor kSheetBorder(0x70, 0x70, 0x70);
const QColor kMarginBand(0xd5, 0xda, 0xe2);
const QColor kMarginHatch(0xb0, 0xb8, 0xc4);
const QColor kPageFill(0xe3, 0xee, 0xfd);
const QColor kPageBorder(0x1a, 0x62, 0xc7);
const QColor kPageText(0x8f, 0xb0, 0xe0);
const QColor kWarning(0xb0, 0x00, 0x20);

// A scale of 0.9412 reads "94 %".
QString percent(double scale) {
  return QString::number(std::round(scale * 100)) + QStringLiteral(" %");
}

// What drawSheet hands back to paintEvent: warning selects the kWarning colour, and sheetRect
// tells where the caption goes.
struct Caption {
  QString text;
  bool warning = false;
  /// Where the sheet was drawn; not valid when it was not.
  QRectF sheetRect;
};

/// Draws one sheet with `sample` placed on it into `panel`; returns the caption under it.
Caption drawSheet(QPainter& painter, const QRectF& panel, const LayoutPreview::SheetPreview& s,
                  PointSize sample, const QString& sampleName) {
  const PointSize paper{s.paper.width * kPointsPerMillimetre,
                        s.paper.height * kPointsPerMillimetre};
  const PointSize sheet = PageGeometry::sheetSize(paper, s.orientation);
  // The sheet scaled into the panel: drawing coordinates are widget pixels.
  const auto view =
      PageGeometry::fit(sheet, PageRect{panel.x(), panel.y(), panel.width(), panel.height()});
  // Without a fit there is no scale to draw with, so the panel stays empty apart from the caption.
  if (!view) return {QObject::tr("No paper size"), true, QRectF()};
  const double k = view->scale;
  const QRectF sheetRect(view->rect.x, view->rect.y, view->rect.width, view->rect.height);
  // PDF points (y up from the sheet's lower-left corner) to widget pixels (y down).
  const auto toWidget = [&](const PageRect& r) {
    // QRectF wants the top edge, which is y plus height in PDF terms. At k = 0.5, a rectangle with
    // y 100 and height 200 starts 150 pixels above the sheet's bottom.
    return QRectF(sheetRect.left() + r.x * k, sheetRect.bottom() - (r.y + r.height) * k,
                  r.width * k, r.height * k);
  };

  // The whole sheet is painted as margin first, and the printable area is then laid over it in
  // white. When there is no such area, the sheet stays hatched all over.
  painter.setPen(Qt::NoPen);
  painter.setBrush(kMarginBand);
  painter.drawRect(sheetRect);
  // A pattern brush paints only its lines, so the band colour shows between them.
  painter.setBrush(QBrush(kMarginHatch, Qt::BDiagPattern));
  painter.drawRect(sheetRect);

  const PaperMargins& m = s.margins;
  // The margins go clockwise from the top, in points like the sheet.
  const auto area = PageGeometry::printableArea(
      sheet, m.top * kPointsPerMillimetre, m.right * kPointsPerMillimetre,
      m.bottom * kPointsPerMillimetre, m.left * kPointsPerMillimetre);
  Caption caption;
  caption.sheetRect = sheetRect;
  if (!area) {
    caption.text = QObject::tr("No printable area");
    caption.warning = true;
  } else {
    const QRectF areaRect = toWidget(*area);
    painter.setBrush(Qt::white);
    painter.drawRect(areaRect);
    if (const auto placed = PageGeometry::fit(sample, *area)) {
      const QRectF pageRect = toWidget(placed->rect);
      painter.setBrush(kPageFill);
      painter.setPen(QPen(kPageBorder, 1));
      painter.drawRect(pageRect);
      // A heading bar and lines of text, so that the page's top and side show.
      const double unit = pageRect.width() / 12;
      painter.setPen(Qt::NoPen);
      painter.setBrush(kPageBorder);
      painter.drawRect(
          QRectF(pageRect.left() + unit, pageRect.top() + unit, pageRect.width() / 2, unit * 0.8));
      painter.setBrush(kPageText);
      const double lineHeight = std::max(unit * 0.35, 0.5);
      // All steps follow the page's width: at 120 pixels the unit is 10, so the lines start 26
      // pixels down, below the bar that ends at 18, and repeat every 9.
      for (double y = pageRect.top() + unit * 2.6; y + lineHeight < pageRect.bottom() - unit;
           y += unit * 0.9) {
        painter.drawRect(
            QRectF(pageRect.left() + unit, y, pageRect.width() - 2 * unit, lineHeight));
      }
      // This is the page's scale on the paper, independent of the widget's scale k.
      caption.text = QObject::tr("%1: %2").arg(sampleName, percent(placed->scale));
    }
  }
  // The outline comes last so that the fills do not cover it.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(kSheetBorder, 1));
  painter.drawRect(sheetRect);
  return caption;
}

}  // namespace

LayoutPreview::LayoutPreview(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// An equal sheet causes no repaint. update() only queues one, so several changes in a row can
// share it.
void LayoutPreview::setSheet(const std::optional<SheetPreview>& sheet) {
  if (sheet == sheet_) return;
  sheet_ = sheet;
  update();
}

QSize LayoutPreview::sizeHint() const {
  return {380, 300};
}

QSize LayoutPreview::minimumSizeHint() const {
  return {260, 200};
}

// Works from the top down: the heading's height is taken off bounds before the space for the
// panels is measured.
void LayoutPreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF bounds = QRectF(rect()).adjusted(4, 4, -4, -4);
  const double captionHeight = fontMetrics().height() + 6;
  if (!sheet_) {
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(bounds, Qt::AlignCenter | Qt::TextWordWrap,
                     tr("Choose a printer or enter a paper size to see the layout."));
    return;
  }
  // What the sheet is, above the drawings.
  const auto mm = [](double value) { return QString::number(value, 'g', 6); };
  // Six significant digits without trailing zeros: 210 reads "210" and 215.9 reads "215.9".
  QString heading =
      tr("Paper %1 \u00d7 %2 mm").arg(mm(sheet_->paper.width), mm(sheet_->paper.height));
  if (sheet_->defaultPaper) heading += tr(", the printer's default");
  if (sheet_->orientation == PaperOrientation::landscape) heading += tr(", landscape");
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(QRectF(bounds.left(), bounds.top(), bounds.width(), captionHeight),
                   Qt::AlignLeft | Qt::AlignTop,
                   fontMetrics().elidedText(heading, Qt::ElideRight, bounds.width()));
  bounds.setTop(bounds.top() + captionHeight + 4);

  // The two sheets side by side, or one above the other when that draws them larger (a
  // long, low sheet, say); each with its caption right under it.
  const PointSize paper{sheet_->paper.width, sheet_->paper.height};
  // This size stays in millimetres, because the scales from it are only compared with each other;
  // drawSheet works out its own in points.
  const PointSize sheet = PageGeometry::sheetSize(paper, sheet_->orientation);
  const double gap = 12;
  // The size of one panel without its caption. With bounds of 372 by 270 and a caption height of
  // 20, side by side gives 180 by 250 and stacked gives 372 by 109.
  const auto panels = [&](bool stacked) {
    const double width = stacked ? bounds.width() : (bounds.width() - gap) / 2;
    const double height = (stacked ? (bounds.height() - gap) / 2 : bounds.height()) - captionHeight;
    return QSizeF(width, height);
  };
  const auto drawnScale = [&](QSizeF panel) {
    const auto view = PageGeometry::fit(sheet, PageRect{0, 0, panel.width(), panel.height()});
    return view ? view->scale : 0.0;
  };
  // A tie keeps the sheets side by side, also when neither panel can hold one and both scales are
  // 0.
  const bool stacked = drawnScale(panels(true)) > drawnScale(panels(false));
  const QSizeF panelSize = panels(stacked);
  // In a very small widget the subtractions can leave nothing or go negative; only the heading is
  // drawn then.
  if (panelSize.width() <= 1 || panelSize.height() <= 1) return;

  const struct {
    PointSize page;
    QString name;
  } samples[] = {{kA4Portrait, tr("Upright A4")}, {kA4Landscape, tr("Sideways A4")}};
  for (int i = 0; i < 2; ++i) {
    // The stacked step adds the caption height that panelSize leaves out: in the example above,
    // the second panel starts 109 + 20 + 12 = 141 pixels below the first.
    const QPointF corner =
        stacked
            ? QPointF(bounds.left(), bounds.top() + i * (panelSize.height() + captionHeight + gap))
            : QPointF(bounds.left() + i * (panelSize.width() + gap), bounds.top());
    const QRectF panel(corner, panelSize);
    const Caption caption = drawSheet(painter, panel, *sheet_, samples[i].page, samples[i].name);
    painter.setPen(caption.warning ? kWarning : palette().color(QPalette::WindowText));
    // A sheet that was not drawn has no valid rectangle, so its caption goes below the panel
    // instead.
    const double below = caption.sheetRect.isValid() ? caption.sheetRect.bottom() : panel.bottom();
    painter.drawText(QRectF(panel.left(), below + 3, panel.width(), captionHeight),
                     Qt::AlignHCenter | Qt::AlignTop,
                     fontMetrics().elidedText(caption.text, Qt::ElideRight, panel.width()));
  }
}

}  // namespace printagent
