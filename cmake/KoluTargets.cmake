# Shared precompiled header for every KOLU target: the Qt and standard headers
# nearly every translation unit pulls in anyway.
set(KOLU_PCH_HEADERS
    <QString> <QStringList> <QByteArray> <QList> <QHash> <QObject> <QDebug>
    <QJsonDocument> <QJsonObject> <QJsonArray> <QJsonValue> <QDateTime> <QUuid>
    <algorithm> <chrono> <cmath> <functional> <memory> <mutex> <optional>
    <stop_token> <string> <utility> <variant> <vector>)

function(kolu_use_pch target)
    target_precompile_headers(${target} PRIVATE ${KOLU_PCH_HEADERS})
endfunction()

# Sources are picked up by folder so that a new type needs no CMake edit.
function(kolu_glob_sources out dir)
    file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
    set(${out} ${_srcs} PARENT_SCOPE)
endfunction()
