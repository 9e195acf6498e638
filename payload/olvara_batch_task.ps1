# Aufgaben-Wrapper der taeglichen Windows-Aufgabe: startet
# dist\OlvaraLogBatchSilent.exe --scheduled-task im Installationsordner, wartet
# auf das Ende und endet mit dessen Exitcode:
#   0 = alle Pakete in Ordnung, 2 = mindestens ein Paket mit Fehler, 1 = Lauf abgebrochen.
# Kann der Batch nicht gestartet oder abgewartet werden, endet der Wrapper mit 1
# und schreibt den Grund ans Ende von olvara_batch_run.log.
#
#   olvara_batch_task.ps1 -SelfTest [-NoPause]
# prueft nur, ob alles Noetige vorhanden ist und startet, und laedt nichts herunter.
param(
    [switch]$SelfTest,
    [switch]$NoPause
)

$ErrorActionPreference = "Stop"
$InstallDir = $PSScriptRoot
$Batch = Join-Path $InstallDir "dist\OlvaraLogBatchSilent.exe"
$Wrapper = Join-Path $InstallDir "olvara_batch_task.ps1"

function Fail([string]$Reason) {
    $line = "[{0:HH:mm:ss}] Aufgaben-Wrapper: {1}" -f (Get-Date), $Reason
    Write-Host $line
    # Als UTF-8 ohne Byte-Order-Mark wie die Zeilen des Batch anhaengen
    # (Add-Content schreibt unter PowerShell 5.1 in der ANSI-Codepage).
    try {
        $utf8 = New-Object System.Text.UTF8Encoding $false
        $log = Join-Path $InstallDir "olvara_batch_run.log"
        [System.IO.File]::AppendAllText($log, $line + "`r`n", $utf8)
    } catch { }
    exit 1
}

if ($SelfTest) {
    $failed = 0
    $files = @("dist\OlvaraLogBatchSilent.exe", "dist\OlvaraLogBatch.exe",
               "dist\OlvaraCredentialPrompt.dll", "installed-version.txt")
    foreach ($name in $files) {
        $path = Join-Path $InstallDir $name
        if (Test-Path -LiteralPath $path) {
            Write-Host "OK     $path"
        } else {
            Write-Host "FEHLT  $path"
            $failed++
        }
    }
    $helpCode = $null
    try {
        & (Join-Path $InstallDir "dist\OlvaraLogBatch.exe") --help | Out-Null
        $helpCode = $LASTEXITCODE
    } catch {
        Write-Host "FEHLER dist\OlvaraLogBatch.exe startet nicht: $($_.Exception.Message)"
    }
    if ($helpCode -eq 0) {
        Write-Host "OK     dist\OlvaraLogBatch.exe --help startet und endet mit 0."
    } else {
        if ($null -ne $helpCode) { Write-Host "FEHLER dist\OlvaraLogBatch.exe --help endet mit $helpCode." }
        $failed++
    }
    $task = Get-ScheduledTask -TaskName "OLVARA Log Batch" -ErrorAction SilentlyContinue
    if (-not $task) {
        Write-Host "HINWEIS Windows-Aufgabe 'OLVARA Log Batch' ist nicht registriert (Startmenue: Taegliche Aufgabe installieren)."
    } else {
        $arguments = ($task.Actions | ForEach-Object { $_.Arguments }) -join " "
        if ($arguments.IndexOf("`"$Wrapper`"", [StringComparison]::OrdinalIgnoreCase) -ge 0) {
            Write-Host "OK     Windows-Aufgabe 'OLVARA Log Batch' startet $Wrapper"
        } else {
            Write-Host "FEHLER Windows-Aufgabe 'OLVARA Log Batch' startet nicht diese Installation: $arguments"
            Write-Host "       (Startmenue: Taegliche Aufgabe installieren richtet sie neu ein.)"
            $failed++
        }
    }
    if ($failed -gt 0) {
        Write-Host "SelfTest fehlgeschlagen: $failed Pruefung(en) nicht bestanden. Es wurde nichts heruntergeladen."
        $code = 1
    } else {
        Write-Host "SelfTest bestanden. Es wurde nichts heruntergeladen."
        $code = 0
    }
    if (-not $NoPause) { Read-Host "Zum Schliessen die Eingabetaste druecken" | Out-Null }
    exit $code
}

if (-not (Test-Path -LiteralPath $Batch)) {
    Fail "OLVARA Log Batch fehlt: $Batch"
}
# Nur auf den Batch selbst warten, nicht auf Programme, die er oeffnet
# (etwa den Browser mit einem Fehlerbericht).
try {
    $process = Start-Process -FilePath $Batch -ArgumentList "--scheduled-task" `
        -WorkingDirectory $InstallDir -PassThru
    if (-not $process) { throw "Start-Process lieferte keinen Prozess." }
    $null = $process.Handle
    $process.WaitForExit()
    $code = $process.ExitCode
} catch {
    Fail "OLVARA Log Batch konnte nicht gestartet oder abgewartet werden: $($_.Exception.Message)"
}
if ($null -eq $code) {
    Fail "OLVARA Log Batch lieferte keinen Exitcode."
}
exit $code
