/*
 * Defaults one environment variable for this process, keeping a value already set.
 */
#include "app/gl_integration.h"

#include <QByteArray>
#include <QtGlobal>

void skip_unused_gl_integration()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", QByteArrayLiteral("none"));
}
