// The main window's tool-bar pictures, drawn by the program itself so that they look alike on every
// desktop and stay sharp at any scaling. User-interface thread (they paint on pixmaps).
#pragma once

#include <QIcon>

namespace kestrova {

enum class TToolBarPicture { Exit, Open, Close, Settings, Players, Picks, Results, Standings, Help };

// The picture's icon, with a greyed form for a disabled button.
QIcon ToolBarIcon(TToolBarPicture picture);

}  // namespace kestrova
