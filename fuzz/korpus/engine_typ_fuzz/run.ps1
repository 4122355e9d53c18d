run.ps1Write-Host "hallo"
