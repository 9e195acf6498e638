# Aufgaben-Wrapper der taeglichen Windows-Aufgabe: startet
# dist\OlvaraLogBatchSilent.exe --scheduled-task im Installationsordner, wartet
# auf das Ende und endet mit dessen Exitcode:
#   0 = alle Pakete in Ordnung, 2 = mindestens ein Paket mit Fehler, 1 = Lauf abgebrochen.
#
#   olvara_batch_task.ps1 -SelfTest [-NoPause]
# prueft nur, ob alles Noetige vorhanden ist, und laedt nichts herunter.
param(
    [switch]$SelfTest,
    [switch]$NoPause
)

$InstallDir = $PSScriptRoot
$Batch = Join-Path $InstallDir "dist\OlvaraLogBatchSilent.exe"

if ($SelfTest) {
    $missing = 0
    foreach ($name in @("dist\OlvaraLogBatchSilent.exe", "dist\OlvaraLogBatch.exe", "installed-version.txt")) {
        $path = Join-Path $InstallDir $name
        if (Test-Path -LiteralPath $path) {
            Write-Host "OK     $path"
        } else {
            Write-Host "FEHLT  $path"
            $missing++
        }
    }
    $task = Get-ScheduledTask -TaskName "OLVARA Log Batch" -ErrorAction SilentlyContinue
    if ($task) {
        Write-Host "OK     Windows-Aufgabe 'OLVARA Log Batch' ist registriert."
    } else {
        Write-Host "HINWEIS Windows-Aufgabe 'OLVARA Log Batch' ist nicht registriert (Startmenue: Taegliche Aufgabe installieren)."
    }
    if ($missing -gt 0) {
        Write-Host "SelfTest fehlgeschlagen: $missing Datei(en) fehlen. Es wurde nichts heruntergeladen."
        $code = 1
    } else {
        Write-Host "SelfTest bestanden. Es wurde nichts heruntergeladen."
        $code = 0
    }
    if (-not $NoPause) { Read-Host "Zum Schliessen die Eingabetaste druecken" | Out-Null }
    exit $code
}

if (-not (Test-Path -LiteralPath $Batch)) {
    Write-Host "OLVARA Log Batch fehlt: $Batch"
    exit 1
}
# Nur auf den Batch selbst warten, nicht auf Programme, die er oeffnet
# (etwa den Browser mit einem Fehlerbericht).
$process = Start-Process -FilePath $Batch -ArgumentList "--scheduled-task" `
    -WorkingDirectory $InstallDir -PassThru
$null = $process.Handle
$process.WaitForExit()
exit $process.ExitCode
