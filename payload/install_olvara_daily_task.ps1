# Registriert fuer den aktuellen Windows-Benutzer eine taegliche Aufgabe, die
# OLVARA Log Batch ueber den Aufgaben-Wrapper olvara_batch_task.ps1 startet.
# Braucht keine Administratorrechte. Erneut ausgefuehrt ersetzt es die Aufgabe.
#
#   install_olvara_daily_task.ps1 [-StartTime 06:15] [-MondayToFriday] [-NoPause]
#
# Die Startzeit muss im Prueffenster der Morgenlauf-Pruefung liegen (05:30-08:30).
# -MondayToFriday registriert die Aufgabe nur fuer Montag bis Freitag (Rechner,
# die am Wochenende aus sind); dazu gehoert in olvara_benachrichtigung.json
# "task_weekdays": ["Mo", "Di", "Mi", "Do", "Fr"], damit die Archivuebersicht
# Wochenenden nicht als verpasste Aufgabenlaeufe nennt.
param(
    [string]$StartTime = "06:00",
    [switch]$MondayToFriday,
    [switch]$NoPause
)

$ErrorActionPreference = "Stop"
$TaskName = "OLVARA Log Batch"
$InstallDir = $PSScriptRoot
$Wrapper = Join-Path $InstallDir "olvara_batch_task.ps1"

function Finish([int]$Code) {
    if (-not $NoPause) { Read-Host "Zum Schliessen die Eingabetaste druecken" | Out-Null }
    exit $Code
}

try {
    $start = [datetime]::ParseExact($StartTime, "HH:mm", [Globalization.CultureInfo]::InvariantCulture)
} catch {
    Write-Host "Startzeit '$StartTime' ist keine Uhrzeit der Form HH:mm."
    Finish 2
}
if ($start.TimeOfDay -lt [timespan]"05:30" -or $start.TimeOfDay -gt [timespan]"08:30") {
    Write-Host "Startzeit $StartTime liegt ausserhalb 05:30-08:30; bitte eine Zeit in diesem Fenster waehlen."
    Finish 2
}
if (-not (Test-Path -LiteralPath $Wrapper)) {
    Write-Host "Aufgaben-Wrapper fehlt: $Wrapper"
    Finish 1
}

try {
    $powershell = Join-Path $env:SystemRoot "System32\WindowsPowerShell\v1.0\powershell.exe"
    # Verborgen und ohne Rueckfragen: kein leeres Konsolenfenster waehrend des Laufs.
    $action = New-ScheduledTaskAction -Execute $powershell `
        -Argument "-NoProfile -NonInteractive -WindowStyle Hidden -ExecutionPolicy Bypass -File `"$Wrapper`"" `
        -WorkingDirectory $InstallDir
    if ($MondayToFriday) {
        $trigger = New-ScheduledTaskTrigger -Weekly -At $start `
            -DaysOfWeek Monday, Tuesday, Wednesday, Thursday, Friday
    } else {
        $trigger = New-ScheduledTaskTrigger -Daily -At $start
    }
    # Auch im Akkubetrieb starten und weiterlaufen (Windows' Vorgabe: nur am Netz).
    $settings = New-ScheduledTaskSettingsSet -StartWhenAvailable -AllowStartIfOnBatteries `
        -DontStopIfGoingOnBatteries -ExecutionTimeLimit (New-TimeSpan -Hours 2)
    $principal = New-ScheduledTaskPrincipal -UserId "$env:USERDOMAIN\$env:USERNAME" `
        -LogonType Interactive -RunLevel Limited
    Register-ScheduledTask -TaskName $TaskName -Action $action -Trigger $trigger -Settings $settings `
        -Principal $principal -Description "Laedt taeglich die OLVARA-Logdateien herunter." -Force | Out-Null
} catch {
    Write-Host "Aufgabe '$TaskName' konnte nicht registriert werden: $($_.Exception.Message)"
    Finish 1
}

$days = if ($MondayToFriday) { "montags bis freitags" } else { "taeglich" }
Write-Host "Aufgabe '$TaskName' registriert (vorhandene ersetzt): $days um $StartTime,"
Write-Host "Benutzer $env:USERDOMAIN\$env:USERNAME, nur bei angemeldetem Benutzer, ohne erhoehte Rechte."
Write-Host "Sie startet: $Wrapper"
if ($MondayToFriday) {
    Write-Host "Damit die Archivuebersicht Wochenenden nicht als verpasst nennt, in"
    Write-Host "$(Join-Path $InstallDir 'olvara_benachrichtigung.json') eintragen:"
    Write-Host '  "task_weekdays": ["Mo", "Di", "Mi", "Do", "Fr"]'
}
Finish 0
