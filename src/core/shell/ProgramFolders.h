#pragma once
// The folders the program works in.

#include <QString>

// The folders the program works in. Every folder path ends with a separator.
struct ProgramFolders
{
    QString program;       // executable folder, or NERIOMARKT_HOME
    QString settingsFile;  // program + "NerioMarktSettings.db"
    QString log;           // program + "log/"
    QString temp;          // program + "temp/"
    QString iniFile;       // program + "NerioMarkt.ini"

    static ProgramFolders at(const QString &programFolder);
    // NERIOMARKT_HOME when set, otherwise the folder of the running executable.
    static ProgramFolders resolve();

    // Appends a separator unless the path already ends with one ('/' or '\').
    static QString withSeparator(const QString &path);
};
