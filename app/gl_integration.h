#pragma once

// The console draws nothing with OpenGL, yet Qt's X11 platform loads its GL
// integration at start, and Mesa with it: about 50 MB resident for nothing.
// Unless the user chose an integration in QT_XCB_GL_INTEGRATION (a value set
// there, even an empty one, is theirs and wins), this process asks for none.
// Called before the application object exists; other platforms ignore it.
void skip_unused_gl_integration();
