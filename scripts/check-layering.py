#!/usr/bin/env python3
"""Checks that every #include of the C++ files under src/ keeps to the layers of the source.

Each folder of src/ is one library; a folder may include its own headers, the headers of the
folders named in its row below, system headers and third-party headers, and Qt headers of
the modules its row allows. Fails (exit 1) naming file, line and the rule each bad include
breaks.

Usage: scripts/check-layering.py [SRC_FOLDER]      (default: src/ of this repository)
"""

import os
import re
import sys

# ---- The rules ---------------------------------------------------------------------------
# Qt: NONE: no Qt header at all; CORE: Qt modules without windows (QtCore, QtKeychain, ...),
# never QtGui, QtWidgets or modules built on them; NO_WIDGETS: any Qt module but the widget
# modules (sound through Qt Multimedia); ALL: any Qt module.
NONE, CORE, NO_WIDGETS, ALL = "no Qt", "Qt Core only", "Qt without widgets", "any Qt"

# Bottom to top. A folder may include its own headers and those named in its row: a folder
# (all of its headers) or a single header ("host/front_end.h"), of its layer or below.
LAYERS = [
    # folder           layer  Qt    of ours it may include, besides itself
    ("tokenizer",          1, NONE, []),
    ("files",              2, NONE, ["tokenizer"]),
    ("chat",               3, NONE, ["tokenizer", "files"]),
    ("ghosts",             4, NONE, ["tokenizer", "files", "chat/chat_message.h",
                                     "ghosts_ext_models"]),
    ("ghosts_ext_models",  4, NONE, ["tokenizer", "files", "chat/chat_message.h", "ghosts"]),
    ("conversation",       5, NONE, ["tokenizer", "files", "chat", "ghosts", "ghosts_ext_models"]),
    ("stores",             6, CORE, ["tokenizer", "files", "chat", "ghosts", "ghosts_ext_models",
                                     "conversation"]),
    ("voice",              6, CORE, ["tokenizer", "files", "chat", "ghosts", "ghosts_ext_models",
                                     "conversation"]),
    ("host",               7, CORE, ["tokenizer", "files", "chat", "ghosts", "ghosts_ext_models",
                                     "conversation", "stores"]),
    ("playback",           7, NO_WIDGETS, ["tokenizer", "files", "chat", "ghosts",
                                           "ghosts_ext_models", "conversation", "voice"]),
    ("frontend",           8, ALL,  ["tokenizer", "files", "chat", "ghosts", "ghosts_ext_models",
                                     "conversation", "stores", "voice", "playback",
                                     "host/front_end.h", "host/host_actions.h"]),
    ("app",                9, ALL,  ["tokenizer", "files", "chat", "ghosts", "ghosts_ext_models",
                                     "conversation", "stores", "voice", "host", "playback",
                                     "frontend"]),
]
LAYER = {folder: layer for folder, layer, _, _ in LAYERS}
QT = {folder: qt for folder, _, qt, _ in LAYERS}
MAY_INCLUDE = {folder: may for folder, _, _, may in LAYERS}

# Qt modules that open windows or draw: never included by a CORE folder.
GUI_MODULES = {"QtGui", "QtWidgets", "QtOpenGL", "QtOpenGLWidgets", "QtSvg", "QtSvgWidgets",
               "QtPrintSupport", "QtQuick", "QtQuickWidgets", "QtMultimediaWidgets",
               "QtMultimedia"}
# Qt modules of widgets: never included by a NO_WIDGETS folder.
WIDGET_MODULES = {"QtWidgets", "QtOpenGLWidgets", "QtSvgWidgets", "QtPrintSupport",
                  "QtQuickWidgets", "QtMultimediaWidgets"}
# -------------------------------------------------------------------------------------------

CPP_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def qt_module(header):
    """The Qt module of an included header, or None when it is not a Qt header."""
    first = header.split("/")[0]
    if first.startswith(("qt5keychain", "qt6keychain")):
        return "QtKeychain"
    if re.fullmatch(r"Qt[A-Z]\w*", first):
        return first  # <QtGui/QPixmap>, <QtWidgets>, <QtCore/qstring.h>
    if "/" in header:
        return None
    name = header[:-2] if header.endswith(".h") else header
    if not re.fullmatch(r"[Qq][A-Za-z0-9]+", name):
        return None
    if header.startswith("q") and not header.endswith(".h"):
        return None  # a lowercase Qt header is always written with .h
    for module, classes in QT_CLASSES.items():
        if name.lower() in classes:
            return module
    return "QtCore"  # or another module without windows


def check_qt(folder, qt, header):
    """The rule that including Qt header `header` breaks in `folder`, or None."""
    module = qt_module(header)
    if module is None or qt == ALL:
        return None
    if qt == NONE:
        return f"{folder}/ is window-less and includes no Qt at all ({module})"
    if qt == NO_WIDGETS:
        if module in WIDGET_MODULES:
            return f"{folder}/ uses no widgets, and <{header}> belongs to {module}"
        return None
    if module in GUI_MODULES:
        return f"{folder}/ may use Qt Core only, and <{header}> belongs to {module}"
    return None


def resolve(src, including, header, quoted):
    """The path under `src` of one of our headers, or None for a system or outside header."""
    candidates = [os.path.join(src, header)]
    if quoted:
        candidates.insert(0, os.path.join(os.path.dirname(including), header))
    for candidate in candidates:
        if os.path.isfile(candidate):
            relative = os.path.relpath(os.path.realpath(candidate), os.path.realpath(src))
            return None if relative.startswith("..") else relative.replace(os.sep, "/")
    return None


def allowed(folder, target):
    """Whether `folder` may include our header `target` (a path under src/)."""
    if target.split("/")[0] == folder:
        return True
    return any(target == entry or target.startswith(entry + "/") for entry in MAY_INCLUDE[folder])


def layer_rule(folder, target):
    """The rule that including our header `target` from `folder` breaks."""
    other = target.split("/")[0]
    if other not in LAYER:
        return f"{target} lies in no folder of the layer table"
    if LAYER[other] > LAYER[folder]:
        return (f"{folder}/ (layer {LAYER[folder]}) includes {other}/ (layer {LAYER[other]}): "
                "a folder includes only folders of its layer or below")
    single = [entry for entry in MAY_INCLUDE[folder] if entry.startswith(other + "/")]
    if single:
        return f"{folder}/ may include of {other}/ only " + ", ".join(single)
    may = ", ".join(e if e.endswith(".h") else e + "/" for e in MAY_INCLUDE[folder])
    return f"{folder}/ may include of ours only {may or 'nothing'} besides itself"


def check_file(src, path):
    """The (line, include, rule broken) of every bad include in the file at `path`."""
    relative = os.path.relpath(path, src).replace(os.sep, "/")
    folder = relative.split("/")[0]
    if "/" not in relative or folder not in LAYER:
        return [(0, "", f"{relative} lies in no folder of the layer table")]
    problems = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quoted, header = match.group(1) == '"', match.group(2).strip()
            shown = f'"{header}"' if quoted else f"<{header}>"
            rule = check_qt(folder, QT[folder], header)
            target = resolve(src, path, header, quoted)
            if rule is None and target is not None and not allowed(folder, target):
                rule = layer_rule(folder, target)
            elif rule is None and target is None and quoted:
                rule = "not found under src/ (write our includes relative to src/)"
            if rule:
                problems.append((number, shown, rule))
    return problems


def check_table():
    """Each row names only folders of its layer or below, so the layers stay a stack."""
    for folder, layer, _, may in LAYERS:
        for entry in may:
            other = entry.split("/")[0]
            if other not in LAYER or LAYER[other] > layer:
                sys.exit(f"check-layering: the row of {folder} names {entry}, not of a layer below")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    src = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "src"))
    check_table()
    count, problems = 0, []
    for directory, subdirs, files in os.walk(src):
        subdirs.sort()
        for name in sorted(files):
            if name.endswith(CPP_SUFFIXES):
                path = os.path.join(directory, name)
                count += 1
                for number, include, rule in check_file(src, path):
                    shown = os.path.relpath(path, os.path.dirname(src))
                    problems.append(f"{shown}:{number}: {include}{': ' if include else ''}{rule}")
    if problems:
        print("check-layering: includes that break the layers of src/:", file=sys.stderr)
        for problem in problems:
            print("  " + problem, file=sys.stderr)
        return 1
    print(f"check-layering: {count} files keep to the layers")
    return 0


# The class headers of Qt's window modules (Qt 6), lowercased for the look-up; a bare <QFoo>
# not listed here is taken for a Qt Core header.
QT_CLASSES = {
    "QtGui": """
    QAbstractFileIconProvider QAbstractTextDocumentLayout QAbstractUndoItem QAccessible
    QAccessibleActionInterface QAccessibleApplication QAccessibleBridge QAccessibleBridgePlugin
    QAccessibleEditableTextInterface QAccessibleEvent QAccessibleHyperlinkInterface
    QAccessibleImageInterface QAccessibleInterface QAccessibleObject QAccessiblePlugin
    QAccessibleStateChangeEvent QAccessibleTableCellInterface QAccessibleTableInterface
    QAccessibleTableModelChangeEvent QAccessibleTextCursorEvent QAccessibleTextInsertEvent
    QAccessibleTextInterface QAccessibleTextRemoveEvent QAccessibleTextSelectionEvent
    QAccessibleTextUpdateEvent QAccessibleValueChangeEvent QAccessibleValueInterface QAction
    QActionEvent QActionGroup QApplicationStateChangeEvent QBackingStore QBitmap QBrush
    QBrushData QBrushDataPointerDeleter QClipboard QCloseEvent QColor QColorSpace QColorTransform
    QConicalGradient QContextMenuEvent QCursor QDesktopServices QDoubleValidator QDrag
    QDragEnterEvent QDragLeaveEvent QDragMoveEvent QDropEvent QEnterEvent QEventPoint
    QExposeEvent QFileOpenEvent QFileSystemModel QFocusEvent QFont QFontDatabase QFontInfo
    QFontMetrics QFontMetricsF QGenericMatrix QGenericPlugin QGenericPluginFactory QGlyphRun
    QGradient QGradientStop QGradientStops QGuiApplication QHelpEvent QHideEvent QHoverEvent
    QIcon QIconDragEvent QIconEngine QIconEnginePlugin QImage QImageCleanupFunction
    QImageIOHandler QImageIOPlugin QImageReader QImageWriter QInputDevice QInputEvent
    QInputMethod QInputMethodEvent QInputMethodQueryEvent QIntValidator QKeyEvent QKeySequence
    QLinearGradient QMatrix2x2 QMatrix2x3 QMatrix2x4 QMatrix3x2 QMatrix3x3 QMatrix3x4 QMatrix4x2
    QMatrix4x3 QMatrix4x4 QMouseEvent QMoveEvent QMovie QNativeGestureEvent QOffscreenSurface
    QOpenGLContext QOpenGLContextGroup QOpenGLExtraFunctions QOpenGLExtraFunctionsPrivate
    QOpenGLFunctions QOpenGLFunctionsPrivate QPageLayout QPageRanges QPageSize QPagedPaintDevice
    QPaintDevice QPaintDeviceWindow QPaintEngine QPaintEngineState QPaintEvent QPainter
    QPainterPath QPainterPathStroker QPalette QPdfWriter QPen QPicture QPixelFormat QPixmap
    QPixmapCache QPlatformSurfaceEvent QPointerEvent QPointingDevice QPointingDeviceUniqueId
    QPolygon QPolygonF QQuaternion QRadialGradient QRasterWindow QRawFont QRegion
    QRegularExpressionValidator QResizeEvent QRgb QRgba64 QRgbaFloat16 QRgbaFloat32 QScreen
    QScreenOrientationChangeEvent QScrollEvent QScrollPrepareEvent QSessionManager QShortcut
    QShortcutEvent QShowEvent QSinglePointEvent QStandardItem QStandardItemModel QStaticText
    QStatusTipEvent QStyleHints QSurface QSurfaceFormat QSyntaxHighlighter QTabletEvent
    QTextBlock QTextBlockFormat QTextBlockGroup QTextBlockUserData QTextCharFormat QTextCursor
    QTextDocument QTextDocumentFragment QTextDocumentWriter QTextFormat QTextFragment QTextFrame
    QTextFrameFormat QTextFrameLayoutData QTextImageFormat QTextInlineObject QTextItem
    QTextLayout QTextLength QTextLine QTextList QTextListFormat QTextObject QTextObjectInterface
    QTextOption QTextTable QTextTableCell QTextTableCellFormat QTextTableFormat
    QToolBarChangeEvent QTouchEvent QTransform QUndoCommand QUndoGroup QUndoStack QValidator
    QVector2D QVector3D QVector4D QVulkanDeviceFunctions QVulkanExtension QVulkanFunctions
    QVulkanInfoVector QVulkanInstance QVulkanLayer QVulkanWindow QVulkanWindowRenderer
    QWhatsThisClickedEvent QWheelEvent QWidgetList QWidgetMapper QWidgetSet QWindow QWindowList
    QWindowStateChangeEvent QtEvents
    """,
    "QtWidgets": """
    QAbstractButton QAbstractGraphicsShapeItem QAbstractItemDelegate QAbstractItemView
    QAbstractScrollArea QAbstractSlider QAbstractSpinBox QAccessibleWidget QApplication
    QBoxLayout QButtonGroup QCalendarWidget QCheckBox QColorDialog QColormap QColumnView
    QComboBox QCommandLinkButton QCommonStyle QCompleter QDataWidgetMapper QDateEdit
    QDateTimeEdit QDial QDialog QDialogButtonBox QDockWidget QDoubleSpinBox QErrorMessage
    QFileDialog QFileIconProvider QFocusFrame QFontComboBox QFontDialog QFormLayout QFrame
    QGesture QGestureEvent QGestureRecognizer QGraphicsAnchor QGraphicsAnchorLayout
    QGraphicsBlurEffect QGraphicsColorizeEffect QGraphicsDropShadowEffect QGraphicsEffect
    QGraphicsEllipseItem QGraphicsGridLayout QGraphicsItem QGraphicsItemAnimation
    QGraphicsItemGroup QGraphicsLayout QGraphicsLayoutItem QGraphicsLineItem
    QGraphicsLinearLayout QGraphicsObject QGraphicsOpacityEffect QGraphicsPathItem
    QGraphicsPixmapItem QGraphicsPolygonItem QGraphicsProxyWidget QGraphicsRectItem
    QGraphicsRotation QGraphicsScale QGraphicsScene QGraphicsSceneContextMenuEvent
    QGraphicsSceneDragDropEvent QGraphicsSceneEvent QGraphicsSceneHelpEvent
    QGraphicsSceneHoverEvent QGraphicsSceneMouseEvent QGraphicsSceneMoveEvent
    QGraphicsSceneResizeEvent QGraphicsSceneWheelEvent QGraphicsSimpleTextItem QGraphicsTextItem
    QGraphicsTransform QGraphicsView QGraphicsWidget QGridLayout QGroupBox QHBoxLayout
    QHeaderView QInputDialog QItemDelegate QItemEditorCreator QItemEditorCreatorBase
    QItemEditorFactory QKeySequenceEdit QLCDNumber QLabel QLayout QLayoutItem QLineEdit QListView
    QListWidget QListWidgetItem QMainWindow QMdiArea QMdiSubWindow QMenu QMenuBar QMessageBox
    QPanGesture QPinchGesture QPlainTextDocumentLayout QPlainTextEdit QProgressBar
    QProgressDialog QProxyStyle QPushButton QRadioButton QRubberBand QScrollArea QScrollBar
    QScroller QScrollerProperties QSizeGrip QSizePolicy QSlider QSpacerItem QSpinBox
    QSplashScreen QSplitter QSplitterHandle QStackedLayout QStackedWidget
    QStandardItemEditorCreator QStatusBar QStyle QStyleFactory QStyleHintReturn
    QStyleHintReturnMask QStyleHintReturnVariant QStyleOption QStyleOptionButton
    QStyleOptionComboBox QStyleOptionComplex QStyleOptionDockWidget QStyleOptionFocusRect
    QStyleOptionFrame QStyleOptionGraphicsItem QStyleOptionGroupBox QStyleOptionHeader
    QStyleOptionHeaderV2 QStyleOptionMenuItem QStyleOptionProgressBar QStyleOptionRubberBand
    QStyleOptionSizeGrip QStyleOptionSlider QStyleOptionSpinBox QStyleOptionTab
    QStyleOptionTabBarBase QStyleOptionTabWidgetFrame QStyleOptionTitleBar QStyleOptionToolBar
    QStyleOptionToolBox QStyleOptionToolButton QStyleOptionViewItem QStylePainter QStylePlugin
    QStyledItemDelegate QSwipeGesture QSystemTrayIcon QTabBar QTabWidget QTableView QTableWidget
    QTableWidgetItem QTableWidgetSelectionRange QTapAndHoldGesture QTapGesture QTextBrowser
    QTextEdit QTileRules QTimeEdit QToolBar QToolBox QToolButton QToolTip QTreeView QTreeWidget
    QTreeWidgetItem QTreeWidgetItemIterator QUndoView QVBoxLayout QWhatsThis QWidget
    QWidgetAction QWidgetData QWidgetItem QWidgetItemV2 QWizard QWizardPage
    """,
}
QT_CLASSES = {module: set(text.lower().split()) for module, text in QT_CLASSES.items()}

if __name__ == "__main__":
    sys.exit(main())
