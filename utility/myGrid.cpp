/*
 * Lays a flex-grid way of addressing cells over a QTableWidget: row 0 is the view's horizontal
 * header and grid row r is view row r - 1. The current cell is held in row_ and col_; SetRow and
 * SetCol push it to the view through syncCurrent, while the mouse and key handlers carry the
 * user's position back into the pair. User edits meet in editCurrent, which asks BeforeEdit, then
 * toggles a check box at once or opens a text editor that closeEditor finishes. PathDisplay
 * changes only what is drawn, never the stored text.
 */
#include "myGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include "twips.h"
#include "modLocalizeWindows.h"

namespace {
// Folds byte by byte; the cast is needed because std::tolower is undefined for negative values,
// which a signed char gives above 127.
std::string toLower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// Cells keep the paths as the program builds them; the user sees them as the
// file system names them, with "/" only.
class PathDisplay : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Only the drawn text is changed, so TextMatrix still returns the backslashes.
  QString displayText(const QVariant& value, const QLocale& locale) const override {
    return ShownPath(QStyledItemDelegate::displayText(value, locale));
  }
  // The check box drawn in the palette's text colour on its base: styles of some dark
  // themes draw an unticked box that cannot be seen.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The base class paints first, so that the box drawn below covers the style's own.
    QStyledItemDelegate::paint(painter, option, index);
    const QVariant state = index.data(Qt::CheckStateRole);
    if (!state.isValid()) return;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    // The style is asked where it placed the indicator, so the new box lands on the old one, one
    // pixel smaller on each side.
    const QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, view).adjusted(1, 1, -1, -1);
    if (box.width() < 4 || box.height() < 4) return;
    const QPalette& pal = option.palette;
    const QColor base = pal.color(QPalette::Base);
    const QColor ink = ReadableOn(pal.color(QPalette::Text), base);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->fillRect(box, base);
    painter->setPen(QPen(ink, 1));
    // The half-pixel inset puts the one-pixel pen on pixel centres; on whole coordinates
    // antialiasing would smear each edge over two pixels.
    painter->drawRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
    if (state.toInt() == Qt::Checked) {
      QPainterPath tick;
      // The tick's corners are fractions of the box, so it scales with the style's indicator size.
      tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
      tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.74);
      tick.lineTo(box.left() + box.width() * 0.80, box.top() + box.height() * 0.28);
      // A 14-pixel box gets a pen of 2.0; a 10-pixel one would get 1.43 and is raised to 1.5.
      painter->setPen(QPen(ink, std::max(1.5, box.width() / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter->drawPath(tick);
    }
    painter->restore();
  }
};
}  // namespace

QString ShownPath(QString text) { return text.replace(QLatin1Char('\\'), QLatin1Char('/')); }

myGrid::myGrid(QWidget* parent) : QTableWidget(parent) {
  setObjectName("myGrid");
  verticalHeader()->hide();
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(false);
  // The last column takes the grid's remaining width so long paths stay readable.
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->setDefaultSectionSize(18);
  // Qt starts no edit by itself; editors open only through editCurrent, after BeforeEdit has had
  // its say.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setWordWrap(false);
  // Tab leaves the grid for the next control; the arrow keys move inside it.
  setTabKeyNavigation(false);
  // Long paths lose their beginning, so the file name at the end stays visible.
  setTextElideMode(Qt::ElideLeft);
  // The view does not take ownership of a delegate; the parent given here deletes it.
  setItemDelegate(new PathDisplay(this));
}

int myGrid::Rows() const { return rowCount() + 1; }

// Both 0 and 1 leave just the header. A current row that was cut off moves to the last one left:
// with row_ at 5, SetRows(3) makes it 2.
void myGrid::SetRows(int rows) {
  setRowCount(rows > 1 ? rows - 1 : 0);
  if (row_ >= Rows()) SetRow(Rows() - 1);
}

int myGrid::Cols() const { return columnCount(); }

void myGrid::SetCols(int cols) {
  setColumnCount(cols);
  // The keys must match the column count, since SetColKey and ColKey check a column against Cols()
  // and then index this vector.
  keys_.resize(static_cast<size_t>(cols));
  // cell() never creates header items, so without these a text set in row 0 would be lost.
  for (int c = 0; c < cols; ++c)
    if (!horizontalHeaderItem(c)) setHorizontalHeaderItem(c, new QTableWidgetItem(QString()));
}

void myGrid::SetRow(int row) {
  row_ = row;
  syncCurrent();
}

void myGrid::SetCol(int col) {
  col_ = col;
  syncCurrent();
}

// The header row or a position out of range has no view cell: the view then loses its cursor while
// row_ and col_ keep their values.
void myGrid::syncCurrent() {
  if (row_ >= 1 && row_ < Rows() && col_ >= 0 && col_ < Cols()) {
    setCurrentCell(row_ - 1, col_);
  } else {
    clearSelection();
    setCurrentIndex(QModelIndex());
  }
}

void myGrid::SetRedraw(bool on) {
  redraw_ = on;
  setUpdatesEnabled(on);
  if (on) viewport()->update();
}

// Returns null outside the grid. New items pass to the table, which owns them; for the header row
// create has no effect.
QTableWidgetItem* myGrid::cell(int row, int col, bool create) {
  if (col < 0 || col >= Cols() || row < 0 || row >= Rows()) return nullptr;
  if (row == 0) return horizontalHeaderItem(col);
  QTableWidgetItem* it = item(row - 1, col);
  if (!it && create) {
    it = new QTableWidgetItem();
    // Neither editable nor user-checkable, so Qt cannot change the cell behind BeforeEdit and
    // AfterEdit.
    it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    setItem(row - 1, col, it);
  }
  return it;
}

const QTableWidgetItem* myGrid::cell(int row, int col) const {
  return const_cast<myGrid*>(this)->cell(row, col, false);
}

std::string myGrid::TextMatrix(int row, int col) const {
  const QTableWidgetItem* it = cell(row, col);
  return it ? it->text().toStdString() : std::string();
}

void myGrid::SetTextMatrix(int row, int col, const std::string& text) {
  if (QTableWidgetItem* it = cell(row, col, true)) {
    it->setText(QString::fromStdString(text));
    // The tooltip gives the whole text, which the cell may show shortened.
    if (row > 0) it->setToolTip(ShownPath(it->text()));
  }
}

// The states are translated, not cast: flexUnchecked is 2, which is the value of Qt::Checked.
int myGrid::CellChecked(int row, int col) const {
  const QTableWidgetItem* it = cell(row, col);
  if (!it || row == 0) return flexNoCheckbox;
  const QVariant v = it->data(Qt::CheckStateRole);
  if (!v.isValid()) return flexNoCheckbox;
  return v.toInt() == Qt::Checked ? flexChecked : flexUnchecked;
}

void myGrid::SetCellChecked(int row, int col, int state) {
  if (row == 0) return;
  QTableWidgetItem* it = cell(row, col, true);
  if (!it) return;
  // An invalid variant removes the box altogether, whereas Qt::Unchecked would leave an empty one.
  if (state == flexNoCheckbox)
    it->setData(Qt::CheckStateRole, QVariant());
  else
    it->setCheckState(state == flexChecked ? Qt::Checked : Qt::Unchecked);
}

void myGrid::SetColKey(int col, const std::string& key) {
  if (col >= 0 && col < Cols()) keys_[static_cast<size_t>(col)] = key;
}

std::string myGrid::ColKey(int col) const {
  return col >= 0 && col < Cols() ? keys_[static_cast<size_t>(col)] : std::string();
}

// Columns without a key never match, so an empty key gives -1; of equal keys the leftmost wins.
int myGrid::ColIndex(const std::string& key) const {
  const std::string k = toLower(key);
  for (size_t c = 0; c < keys_.size(); ++c)
    if (!keys_[c].empty() && toLower(keys_[c]) == k) return static_cast<int>(c);
  return -1;
}

void myGrid::SetColWidth(int col, int twips) { setColumnWidth(col, Twips(twips)); }

void myGrid::editCurrent() {
  if (row_ < 1 || row_ >= Rows() || col_ < 0 || col_ >= Cols()) return;
  bool cancel = false;
  if (BeforeEdit) BeforeEdit(row_, col_, cancel);
  if (cancel) return;
  // Taken after BeforeEdit, whose handler may move the current cell; the toggle and AfterEdit then
  // share one position.
  const int r = row_, c = col_;
  if (CellChecked(r, c) != flexNoCheckbox) {
    SetCellChecked(r, c, CellChecked(r, c) == flexChecked ? flexUnchecked : flexChecked);
    if (AfterEdit) AfterEdit(r, c);
    return;
  }
  if (QTableWidgetItem* it = cell(r, c, true)) {
    // The item is editable only while its editor is open; closeEditor takes the flag away again.
    it->setFlags(it->flags() | Qt::ItemIsEditable);
    editing_ = true;
    editItem(it);
  }
}

// Qt comes here whether the typed text was kept or dropped, so AfterEdit follows a cancelled edit
// too.
void myGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  QTableWidget::closeEditor(editor, hint);
  if (!editing_) return;
  // Cleared before AfterEdit, so that a handler which starts another edit does not have its mark
  // wiped.
  editing_ = false;
  const int r = currentRow() + 1, c = currentColumn();
  if (QTableWidgetItem* it = cell(r, c, false)) it->setFlags(it->flags() & ~Qt::ItemIsEditable);
  if (AfterEdit) AfterEdit(r, c);
}

// The position must be set first because editCurrent works on row_ and col_. Click comes last,
// after the AfterEdit of a tick.
void myGrid::ClickCell(int row, int col) {
  row_ = row;
  col_ = col;
  syncCurrent();
  // A click on a check box is the grid's own edit of that cell.
  if (CellChecked(row, col) != flexNoCheckbox) editCurrent();
  if (Click) Click();
}

void myGrid::mousePressEvent(QMouseEvent* e) {
  const QModelIndex idx = indexAt(e->position().toPoint());
  if (e->button() != Qt::LeftButton || !idx.isValid()) {
    QTableWidget::mousePressEvent(e);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  ClickCell(idx.row() + 1, idx.column());
}

// A double click on a check box counts as one more press, so two quick clicks toggle it twice; on
// text it opens the editor.
void myGrid::mouseDoubleClickEvent(QMouseEvent* e) {
  const QModelIndex idx = indexAt(e->position().toPoint());
  if (e->button() == Qt::LeftButton && idx.isValid() && CellChecked(idx.row() + 1, idx.column()) == flexNoCheckbox) {
    row_ = idx.row() + 1;
    col_ = idx.column();
    editCurrent();
    return;
  }
  mousePressEvent(e);
}

// The empty first column takes no cursor: the keyboard starts on the tick column.
void myGrid::focusInEvent(QFocusEvent* e) {
  QTableWidget::focusInEvent(e);
  const int tick = ColIndex("selected");
  if (rowCount() > 0 && tick >= 0 && (!currentIndex().isValid() || currentColumn() < tick))
    setCurrentCell(std::max(0, currentRow()), tick);
}

QModelIndex myGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  // Qt picks the target and a column left of the ticks is pulled back: with ticks in column 1,
  // Left stays in column 1.
  QModelIndex to = QTableWidget::moveCursor(action, modifiers);
  const int tick = ColIndex("selected");
  if (to.isValid() && tick > 0 && to.column() < tick) to = model()->index(to.row(), tick);
  return to;
}

void myGrid::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space || e->key() == Qt::Key_F2) {
    if (currentRow() >= 0) {
      const int r = currentRow(), c = currentColumn();
      row_ = r + 1;
      col_ = c;
      editCurrent();
      // The window's edit handler moves its current cell to the header; the keyboard's
      // cursor stays on the row just ticked, so the arrows go on from there.
      if (!editing_ && (currentRow() != r || currentColumn() != c)) setCurrentCell(r, c);
    }
    return;
  }
  QTableWidget::keyPressEvent(e);
  // The view has already moved, so the pair is only copied from it, without syncCurrent.
  if (currentRow() >= 0) {
    row_ = currentRow() + 1;
    col_ = currentColumn();
  }
}
