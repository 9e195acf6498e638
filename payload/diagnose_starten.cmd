@echo off
rem Prueft die OLVARA-Erkennung ohne Logdateien herunterzuladen (Diagnosemodus).
rem Ergebnis: olvara_erkennung_pruefung.txt und .json im Installationsordner.
cd /d "%~dp0"
"%~dp0dist\OlvaraLogBatch.exe" --diagnose
set OLVARA_EXITCODE=%ERRORLEVEL%
echo.
echo Diagnose beendet mit Exitcode %OLVARA_EXITCODE% (0 = OK, 2 = mindestens ein Paket mit Fehler, 1 = abgebrochen).
echo Ergebnis: "%~dp0olvara_erkennung_pruefung.txt"
exit /b %OLVARA_EXITCODE%
