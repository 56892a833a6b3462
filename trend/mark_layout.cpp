#include "trend/mark_layout.h"

#include <algorithm>

namespace {
// Whether a line at x runs through the text's box, with a pixel to spare.
bool crosses(const QRectF &box, qreal x)
{
    return x > box.left() - 1 && x < box.right() + 1;
}
} // namespace

std::vector<MarkPlace> place_mark_texts(
    const std::vector<MarkText> &marks, const QRectF &area, qreal text_height, qreal gap, int max_rows)
{
    std::vector<MarkPlace> places(marks.size());
    for (MarkPlace &place : places)
        place.line_top = area.top();
    const qreal row_height = text_height + gap;
    const int rows = std::clamp(int((area.height() - gap) / row_height), 0, std::max(0, max_rows));
    std::vector<int> row_of(marks.size(), -1);

    for (std::size_t n = marks.size(); n-- > 0;) {
        const MarkText &mark = marks[n];
        const auto fits = [&](const QRectF &box, int row) {
            if (box.left() < area.left() || box.right() > area.right())
                return false;
            const QRectF padded = box.adjusted(-gap, -gap / 2, gap, gap / 2);
            for (std::size_t k = 0; k < marks.size(); ++k) {
                if (k == n || row_of[k] < 0)
                    continue;
                if (places[k].box.intersects(padded))
                    return false;
                // A text across a placed mark's line stands above that mark's own text;
                // a placed text across this line stands above this row.
                if (crosses(box, marks[k].x) && row >= row_of[k])
                    return false;
                if (crosses(places[k].box, mark.x) && row_of[k] >= row)
                    return false;
            }
            return true;
        };
        bool placed = false;
        for (MarkPlace::Text text : {MarkPlace::Full, MarkPlace::Short}) {
            const qreal width = text == MarkPlace::Full ? mark.full_width : mark.short_width;
            for (int row = 0; row < rows && !placed; ++row) {
                const qreal top = area.top() + gap + row * row_height;
                for (const qreal left : {mark.x + gap, mark.x - gap - width}) {
                    const QRectF box(left, top, width, text_height);
                    if (fits(box, row)) {
                        places[n].text = text;
                        places[n].box = box;
                        row_of[n] = row;
                        placed = true;
                        break;
                    }
                }
            }
            if (placed)
                break;
        }
    }

    // Each line starts at its own text's row, or below the lowest text that
    // stands across it.
    for (std::size_t n = 0; n < marks.size(); ++n) {
        qreal top = row_of[n] >= 0 ? places[n].box.top() : area.top();
        for (std::size_t k = 0; k < marks.size(); ++k)
            if (k != n && row_of[k] >= 0 && crosses(places[k].box, marks[n].x))
                top = std::max(top, places[k].box.bottom() + gap);
        places[n].line_top = std::min(top, area.bottom());
    }
    return places;
}
