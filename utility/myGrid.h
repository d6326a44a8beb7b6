// The prompt grid: a small grid of ours over a Qt table view, offering what the
// windows use of a classic flex grid: row 0 is the header row, the rest are
// data rows; cells hold text and, where set, a check box; columns carry keys.
#pragma once
#include <QAbstractItemDelegate>
#include <QTableWidget>
#include <functional>
#include <string>
#include <vector>

// A path as the user sees it: "/" for every "\\".
QString ShownPath(QString text);

class myGrid : public QTableWidget {
  Q_OBJECT
 public:
  // Check-box states of a cell.
  enum : int { flexNoCheckbox = 0, flexChecked = 1, flexUnchecked = 2 };

  explicit myGrid(QWidget* parent = nullptr);

  // Rows including the header row (so an empty list has 1).
  int Rows() const;
  void SetRows(int rows);
  int Cols() const;
  void SetCols(int cols);

  // The current cell; row 0 is the header row, which has no cell of the view.
  int Row() const { return row_; }
  int Col() const { return col_; }
  void SetRow(int row);
  void SetCol(int col);

  // Drawing off while many rows are added; on again repaints once.
  void SetRedraw(bool on);
  bool Redraw() const { return redraw_; }

  std::string TextMatrix(int row, int col) const;
  void SetTextMatrix(int row, int col, const std::string& text);

  int CellChecked(int row, int col) const;
  void SetCellChecked(int row, int col, int state);

  void SetColKey(int col, const std::string& key);
  std::string ColKey(int col) const;
  // Index of the column with that key, compared without regard to case; -1 if none.
  int ColIndex(const std::string& key) const;

  // Width of a column in twips.
  void SetColWidth(int col, int twips);

  // Events, as the window's handlers receive them.
  std::function<void(int row, int col, bool& cancel)> BeforeEdit;
  std::function<void(int row, int col)> AfterEdit;
  std::function<void()> Click;

  // A user's click on a cell, as the mouse gives it; also what tests drive.
  void ClickCell(int row, int col);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  void focusInEvent(QFocusEvent* e) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

 private:
  QTableWidgetItem* cell(int row, int col, bool create);
  const QTableWidgetItem* cell(int row, int col) const;
  void syncCurrent();
  // A user edit of the current cell: the check box toggles, text opens an editor.
  void editCurrent();

  int row_ = 0;
  int col_ = 0;
  bool redraw_ = true;
  bool editing_ = false;
  std::vector<std::string> keys_;
};
